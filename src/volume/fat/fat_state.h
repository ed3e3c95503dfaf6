// The working record of a FAT volume, which every part of the dialect
// reads: the image, the boot sector the search found, the geometry it
// gives, and the allocation table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "source/image_io.h"
#include "volume/fat/fat_table.h"

inline constexpr std::size_t kBootSectorBytes = 512;

struct VolumeGeometry {
    std::int64_t bootSectorPosition = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t maxRootEntries = 0;
    std::uint32_t sectorsPerFat = 0;    // FAT32's 32-bit count, or the 16-bit one
    std::uint16_t sectorsPerFat16 = 0;  // the 16-bit count as stored: 0 on FAT32
    std::uint32_t totalSectors = 0;     // the 16-bit count, or the 32-bit one where that is 0
    std::uint32_t rootCluster = 0;      // FAT32's root's first cluster; 0 for a fixed root
    std::uint16_t extendedFlags = 0;    // FAT32's mirroring and active copy

    // The type: what the label names, and what the volume is read as.
    unsigned labelBits = 12;
    unsigned fatBits = 12;

    // Derived; all positions are absolute offsets from the image's first byte.
    std::int64_t bytesPerCluster = 0;
    std::int64_t fatPosition = 0;    // the first copy of the table
    std::int64_t tablePosition = 0;  // the copy that is read: the first, or FAT32's active one
    std::int64_t rootPosition = 0;   // the fixed root, or FAT32's root's first cluster
    std::int64_t dataPosition = 0;
    std::int64_t clusterCount = 0;   // data clusters, from the total sectors
};

// Where a data cluster starts: clusters are numbered from 2, at the data area.
inline std::int64_t clusterPosition(const VolumeGeometry& g, std::int32_t cluster)
{
    return g.dataPosition + std::int64_t{cluster - 2} * g.bytesPerCluster;
}

// A run of directory slots as one read brought them.
struct SlotBlock {
    std::vector<std::uint8_t> bytes;  // room for the read
    std::int64_t start = -1;          // the image position of bytes[0]
    std::size_t filled = 0;           // how many the read gave
};

struct FatState {
    explicit FatState(ImageSource& image) : source(image) {}

    ImageSource& source;  // opened read-only by the driver, never written
    // The volume's boot sector as the search found it, and where: what tells
    // a copy of this volume from any other file. A FAT32 volume read from its
    // backup boot sector starts before it.
    std::array<std::uint8_t, kBootSectorBytes> bootSector{};
    std::int64_t bootSectorFoundAt = 0;
    VolumeGeometry geometry{};
    FatTable fatTable = fat12Table();  // all free until loadFatTable fills it
    // The slots last read of an image read at positions, shared by every
    // folder of the walk however deep it goes: a folder read after a
    // subfolder reads its own slots again.
    SlotBlock sharedSlots;
};

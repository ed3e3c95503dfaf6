// The one working record of a run: the image, its volume geometry and its
// allocation table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fat12/fat_table.h"
#include "fat12/image_io.h"

struct VolumeGeometry {
    std::int64_t bootSectorPosition = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t maxRootEntries = 0;
    std::uint16_t sectorsPerFat = 0;

    // Derived; all positions are absolute offsets from the image's first byte.
    std::int64_t bytesPerCluster = 0;
    std::int64_t fatPosition = 0;
    std::int64_t rootPosition = 0;
    std::int64_t dataPosition = 0;
};

// Where a data cluster starts: clusters are numbered from 2, at the data area.
inline std::int64_t clusterPosition(const VolumeGeometry& g, std::int32_t cluster)
{
    return g.dataPosition + std::int64_t{cluster - 2} * g.bytesPerCluster;
}

inline constexpr std::size_t kBootSectorBytes = 512;

struct ImageState {
    ImageSource source;    // opened read-only by the driver, never written
    // The volume's first block as the search found it: what tells a copy of
    // this volume from any other file.
    std::array<std::uint8_t, kBootSectorBytes> bootSector{};
    VolumeGeometry geometry{};
    FatTable fatTable = fat12Table();  // all free until loadFatTable fills it
};

// Finding the FAT12 boot sector inside the image, and the volume geometry it gives.
#pragma once

#include <optional>

#include "search/image_search.h"
#include "volume/fat/fat_state.h"
#include "search/search_watch.h"

// The boot sector is the first block of the volume: its bytes and its position.
using BootSector = ScannedBlock;

// The types a run looks for: FAT12 alone unless -F says otherwise.
struct FatTypes {
    bool fat12 = true;
    bool fat16 = false;
    bool fat32 = false;
    bool exfat = false;
    bool onlyFat12() const { return fat12 && !fat16 && !fat32 && !exfat; }
};

// What a boot sector's label names when it names exFAT, where a FAT one
// names its width.
inline constexpr unsigned kExfatLabel = 0;

// A boot sector of a FAT type the run does not look for: worth telling the
// user of when none it looks for is found.
struct OtherVolume {
    unsigned fatBits = 16;  // the width of its table's entries: 16 or 32; kExfatLabel for exFAT
    std::int64_t position = 0;
};

struct BootSectorSearch {
    std::optional<BootSector> bootSector;
    unsigned labelBits = 12;                 // the type its label names: 12, 16, 32 or kExfatLabel
    std::optional<OtherVolume> otherVolume;  // the first seen on the way
    std::int64_t unreadableBlocks = 0;  // ahead of it (of the whole image, when none)
    bool outOfMemory = false;           // the search could not even start
};

// Scans the image from its first byte for the first whole 512-byte block
// whose type label is one of `types`' ("FAT12" at byte 54, "FAT16   " at
// byte 54, "FAT32   " at byte 82, exFAT's "EXFAT   " at byte 3, as raw
// bytes), telling `watch` how far it got.
BootSectorSearch findBootSector(ImageSource& source, SearchWatch& watch, const FatTypes& types = {});

// Decodes the layout fields and derives the positions. A volume whose label
// is the only type looked for, FAT12, is read as FAT12, as it always is;
// otherwise the layout decides FAT32 (no 16-bit table size, no root entries)
// and the cluster count FAT12 or FAT16, as the Linux driver does.
VolumeGeometry readVolumeGeometry(const BootSector& bootSector, unsigned labelBits = 12, const FatTypes& types = {});

// The boot sector's layout fields, in the order the field report gives them.
enum class GeometryField {
    bytesPerSector,
    sectorsPerCluster,
    reservedSectors,
    fatCount,
    maxRootEntries,
    sectorsPerFat,
    rootCluster,
};

// A field that no FAT volume can have, and its value.
struct BrokenField {
    GeometryField field = GeometryField::bytesPerSector;
    unsigned value = 0;
};

// The first field, in report order, that breaks its rule, if any.
std::optional<BrokenField> firstBrokenField(const VolumeGeometry& geometry);

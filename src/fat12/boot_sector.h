// Finding the FAT12 boot sector inside the image, and the volume geometry it gives.
#pragma once

#include <optional>

#include "fat12/image_search.h"
#include "fat12/image_state.h"
#include "fat12/search_watch.h"

// The boot sector is the first block of the volume: its bytes and its position.
using BootSector = ScannedBlock;

// A boot sector of another FAT volume: not this tool's to read, but worth
// telling the user of when no FAT12 one is found.
struct OtherVolume {
    unsigned fatBits = 16;  // the width of its table's entries: 16 or 32
    std::int64_t position = 0;
};

struct BootSectorSearch {
    std::optional<BootSector> bootSector;
    std::optional<OtherVolume> otherVolume;  // the first seen on the way
    std::int64_t unreadableBlocks = 0;  // ahead of it (of the whole image, when none)
    bool outOfMemory = false;           // the search could not even start
};

// Scans the image from its first byte for the first whole 512-byte block whose
// type label reads "FAT12", telling `watch` how far it got.
BootSectorSearch findBootSector(ImageState& state, SearchWatch& watch);

// Decodes the layout fields and derives the positions.
VolumeGeometry readVolumeGeometry(const BootSector& bootSector);

// The boot sector's layout fields, in the order the field report gives them.
enum class GeometryField { bytesPerSector, sectorsPerCluster, reservedSectors, fatCount, maxRootEntries, sectorsPerFat };

// A field that no FAT volume can have, and its value.
struct BrokenField {
    GeometryField field = GeometryField::bytesPerSector;
    unsigned value = 0;
};

// The first field, in report order, that breaks its rule, if any.
std::optional<BrokenField> firstBrokenField(const VolumeGeometry& geometry);

// Finding the FAT12 boot sector inside the image, and the volume geometry it gives.
#pragma once

#include <optional>

#include "fat12/image_search.h"
#include "fat12/image_state.h"

// The boot sector is the first block of the volume: its bytes and its position.
using BootSector = ScannedBlock;

// A boot sector of another FAT volume: not this tool's to read, but worth
// telling the user of when no FAT12 one is found.
struct OtherVolume {
    const char* type = "";  // "FAT16" or "FAT32"
    std::int64_t position = 0;
};

struct BootSectorSearch {
    std::optional<BootSector> bootSector;
    std::optional<OtherVolume> otherVolume;  // the first seen on the way
    std::int64_t unreadableBlocks = 0;  // ahead of it (of the whole image, when none)
    bool outOfMemory = false;           // the search could not even start
};

// Scans the image from its first byte for the first whole 512-byte block whose
// type label reads "FAT12", drawing the progress line on a terminal.
BootSectorSearch findBootSector(ImageState& state);

// Decodes the layout fields and derives the positions.
VolumeGeometry readVolumeGeometry(const BootSector& bootSector);

// A field that no FAT volume can have: its wording in the field report, in
// lower case, and its value.
struct BrokenField {
    const char* name = nullptr;
    unsigned value = 0;
};

// The first field, in report order, that breaks its rule, if any.
std::optional<BrokenField> firstBrokenField(const VolumeGeometry& geometry);

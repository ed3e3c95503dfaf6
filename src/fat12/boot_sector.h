// Finding the FAT12 boot sector inside the image, and the volume geometry it gives.
#pragma once

#include <optional>

#include "fat12/block_scan.h"
#include "fat12/image_state.h"

// The boot sector is the first block of the volume: its bytes and its position.
using BootSector = ScannedBlock;

struct BootSectorSearch {
    std::optional<BootSector> bootSector;
    Losses losses;  // blocks ahead of it (of the whole image, when none) that could not be read
};

// Scans the image from its first byte for the first whole 512-byte block whose
// type label reads "FAT12", printing the progress line and the outcome.
// When none is found, a FAT16 or FAT32 boot sector seen on the way is named,
// since that volume is not this tool's to read.
BootSectorSearch findBootSector(ImageState& state);

// Decodes the layout fields, derives the positions and prints both reports.
VolumeGeometry readVolumeGeometry(const BootSector& bootSector);

// False, after saying why, for a geometry that no FAT volume can have: the
// first field, in report order, that breaks its rule is named.
bool geometryIsUsable(const VolumeGeometry& geometry);

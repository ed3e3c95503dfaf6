// Loading the allocation table from the image into the run's state.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/fat/fat_state.h"
#include "volume/losses.h"

// Makes the run's table for the volume and copies into it the copy of the
// allocation table that the volume reads (the first, or FAT32's active
// one), as far as the image and the table's entries allow; what cannot be
// read, or lies past the image's end, stays zero, a free entry. Returns
// what was lost of it.
std::vector<Loss> loadFatTable(FatState& state);

// The empty table of the volume's width and size.
FatTable tableForTheVolume(const VolumeGeometry& g);

// How many bytes of the table's copy are loaded: the whole copy, but no
// more than the table's entries take.
std::int64_t fatTableBytesLoaded(const VolumeGeometry& g, const FatTable& table);

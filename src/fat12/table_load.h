// Loading the allocation table from the image into the run's state.
#pragma once

#include <cstdint>
#include <vector>

#include "fat12/image_state.h"
#include "fat12/losses.h"

// Copies the first copy of the allocation table, as far as the image and the
// 6144-byte table allow; what cannot be read, or lies past the image's end,
// stays zero, a free entry. Returns what was lost of it.
std::vector<Loss> loadFatTable(ImageState& state);

// How many bytes of the table's first copy are loaded: the whole copy, but
// no more than 4096 entries take.
std::int64_t fatTableBytesLoaded(const VolumeGeometry& g, const FatTable& table);

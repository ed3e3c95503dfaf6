// Where an entry's data lie in the image: the reading half of extracting a
// file, shared by whatever reads the walk's entries.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/fat/directory_entry.h"
#include "volume/fat/fat_table.h"
#include "volume/image_state.h"

// A stretch of the image that holds part of an entry's data: a run of
// consecutive clusters, the last one cut to the entry's size.
struct ChainPiece {
    std::int64_t position = 0;
    std::uint64_t bytes = 0;
};

// Where the entry's data lie, in order: its cluster chain from firstCluster,
// cut to fileSize. A damaged chain (a link below 2, a bad-cluster or end
// mark too early, a loop back to a cluster already visited) ends the pieces
// short of the size.
std::vector<ChainPiece> chainPieces(const VolumeGeometry& g, const FatTable& table, const DirectoryEntry& entry);

// How many bytes of `pieces` lie inside the image: what an extraction would
// write, were every read to succeed. A stream is read as far as it takes to know.
std::uint64_t reachableBytes(ImageState& state, const std::vector<ChainPiece>& pieces);

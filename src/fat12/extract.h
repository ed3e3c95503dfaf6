// Copying one root-directory entry's data into a file of its short name.
#pragma once

#include <vector>

#include "fat12/directory_entry.h"
#include "fat12/image_state.h"
#include "fat12/losses.h"
#include "fat12/output_file.h"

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

// Tells `report` of the entry, then writes its data, following its cluster
// chain, to a file in the current working directory, under a name that no
// file in `written` has; adds the file to `written`. Whatever of its
// `fileSize` bytes did not reach the file is told as a loss.
void extractFile(ImageState& state, const DirectoryEntry& entry, RunFiles& written, WalkReport& report);

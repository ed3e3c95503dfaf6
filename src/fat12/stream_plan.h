// Which bytes of a stream the later phases will read, so that only those are
// kept: a stream's kept copy is memory that no limit of the process bounds,
// and a volume with huge clusters, or a hostile boot sector, could otherwise
// make it grow with the stream.
#pragma once

#include <vector>

#include "fat12/image_state.h"
#include "fat12/losses.h"
#include "fat12/tree_walk.h"

// Once the geometry is known: the table's bytes that are loaded, and the
// root directory with the data area behind it, which the walk may need
// before the files' clusters are known.
void keepForTableAndWalk(ImageState& state);

// Once the table is loaded: the walk, read once by a planner while
// everything from the root on is kept, then only the root, the folders'
// clusters and the stretches that the walk's files reach, by the walk's own
// rules and cut to each file's size, each let go once copied (as often as
// the walk copies it). The folders lie in clusters in use, so the planner
// reads no further than the last of those. `filesCopied` false (a listing):
// the root and the folders alone.
// A walk that recovers deleted files reads free clusters too: it keeps the
// whole data area.
void keepForWalk(ImageState& state, const WalkOptions& walk = {}, bool filesCopied = true);

// The table load in its place between the two: what a stream keeps follows
// what the phases will read, whatever the source. Returns the table's losses.
std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk = {}, bool filesCopied = true);

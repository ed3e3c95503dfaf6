// Which bytes of a stream the later phases will read, so that only those are
// kept: a stream's kept copy is memory that no limit of the process bounds,
// and a volume with huge clusters, or a hostile boot sector, could otherwise
// make it grow with the stream.
#pragma once

#include <optional>
#include <vector>

#include "fat12/image_state.h"
#include "fat12/losses.h"
#include "fat12/tree_walk.h"

// Once the geometry is known: the table's bytes that are loaded, and the
// root directory with the data area behind it, which the walk may need
// before the files' clusters are known.
void keepForTableAndWalk(ImageState& state);

// Once the table is loaded, for an extraction (`copiesInto`: the output
// folder that the files' paths start from), one of two ways, whichever
// keeps less on this volume's table: everything from the root on, each
// file's bytes let go as it is copied and read back from its file where
// they are needed again; or the walk, read once by a planner while
// everything from the root on is kept, then only the root, the folders'
// clusters and the stretches that the walk's files reach, each let go once
// copied as often as the walk copies it. For a listing (none): the planner's
// walk, then the root and the folders alone. A walk that recovers deleted
// files reads free clusters too: it keeps the whole data area, but for what
// its copies took.
void keepForWalk(ImageState& state, const WalkOptions& walk = {}, std::optional<int> copiesInto = std::nullopt);

// The table load in its place between the two: what a stream keeps follows
// what the phases will read, whatever the source. Returns the table's losses.
std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk = {},
                                         std::optional<int> copiesInto = std::nullopt);

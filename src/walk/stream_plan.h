// What a stream keeps before its data area, and where its clusters go from
// there: the phases read at positions whatever the source, and a stream
// holds for them only what they will read.
#pragma once

#include <optional>
#include <vector>

#include "volume/image_state.h"
#include "volume/losses.h"
#include "walk/tree_walk.h"

// The table load, and for a stream what it keeps and places around it:
// before the load, a fixed root's area and the data area, and of the table
// only what the search already brought (the rest of it is read straight
// into the table), nothing of the reserved sectors; after it, the data
// area's clusters placed as they arrive, into files of `copiesInto` (the
// output folder; none for a listing, which keeps only the folders'
// clusters). Returns the table's losses.
std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk = {},
                                         std::optional<int> copiesInto = std::nullopt);

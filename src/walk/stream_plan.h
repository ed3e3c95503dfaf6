// What a stream keeps around the table's load, and where its clusters go
// from there: the phases read at positions whatever the source, and a
// stream holds for them only what they will read.
#pragma once

#include <optional>

#include "volume/volume.h"
#include "walk/tree_walk.h"

// Before the table's load: a fixed root's area and the data area stay
// kept, and of the table only what the search already brought (the rest
// of it is read straight into the table), nothing of the reserved sectors.
// Nothing for an image that is a file.
void keepForTheTable(Volume& volume);

// After the load: the data area's clusters placed as they arrive, into
// files of `copiesInto` (the output folder; none for a listing, which keeps
// only the folders' clusters), and before the data area only a fixed
// root's area kept. Without -r, only the chains of the root's files.
void placeTheStream(Volume& volume, const WalkOptions& walk, std::optional<int> copiesInto);

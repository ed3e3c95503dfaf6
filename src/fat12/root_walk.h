// The walk: the root directory's slots, and with -r every folder below it,
// each entry extracted or listed.
#pragma once

#include <fcntl.h>

#include "fat12/image_state.h"
#include "fat12/losses.h"

struct WalkOptions {
    bool recursive = false;        // enter every folder, at any depth
    bool longNames = false;        // name entries by their long names
    bool list = false;             // name what would be extracted; create nothing
    bool undelete = false;         // recover deleted entries too, after the live ones
    int outputFolder = AT_FDCWD;   // where the root's files go
};

// Visits the root's slots in order and, depth first in slot order, those of
// every folder it enters; tells `report` of each entry that needs a line,
// and extracts (or lists) every file. Whatever could not be recovered is
// told as a loss. No input makes it run forever, or deeper than the volume
// has clusters: no cluster is read as a folder's twice.
void walkRootDirectory(ImageState& state, WalkReport& report, const WalkOptions& options = {});

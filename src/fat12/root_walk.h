// Visiting the root directory's slots and extracting every live entry.
#pragma once

#include "fat12/image_state.h"

enum class WalkEnding {
    reachedDataPosition,  // every slot was visited
    reachedEndSlot,       // a slot marked the end of the directory
    imageEnded,           // the image stopped inside the root directory
};

struct WalkOutcome {
    WalkEnding ending = WalkEnding::reachedDataPosition;
    bool nothingLost = true;  // false once an entry or a sector was reported incomplete or unreadable
};

WalkOutcome walkRootDirectory(const ImageState& state);

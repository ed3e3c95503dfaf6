// Visiting the root directory's slots and extracting every live entry.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "fat12/directory_entry.h"
#include "fat12/image_state.h"
#include "fat12/losses.h"

// What the walk makes of a slot. A slot is judged by the first name byte that
// is not a space, then by its attributes.
enum class SlotKind {
    dotEntry,          // "." and ".." and any name that starts with a full stop
    endOfDirectory,    // a first byte of 0x00: no later slot is read
    passedOver,        // deleted, all spaces, a volume label, a long-name entry
    subdirectory,      // reported, not entered
    file,              // extracted
    unreadableSector,  // a read error took the sector; the position given is the sector's
    imageEnded,        // the image ends inside the slot: no later slot is read
    imageEndedBefore,  // the image ends at or before the root's first slot
};

using SlotVisitor = std::function<void(SlotKind, const DirectoryEntry&, std::int64_t position)>;

// Visits the root directory's slots in their stored order, from its start
// to the data area or an end mark, as the walk reads them; `visit` learns
// each slot's kind. The entry is meaningful for the kinds that have one.
void visitRootSlots(ImageState& state, const SlotVisitor& visit);

// The names that the root's files and folders come to by themselves.
std::set<std::string> entryNamesOfTheRoot(ImageState& state);

// Visits the slots, tells `report` of each one that needs a line, and
// extracts every file into the working directory; every entry reported
// incomplete or not created, unreadable sector and root cut short is a loss.
void walkRootDirectory(ImageState& state, WalkReport& report);

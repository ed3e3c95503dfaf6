// A directory's slots in their stored order, each judged as the walk judges
// it: the root's fixed area from its start to the data area, or a folder's
// slots along its cluster chain.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fat12/directory_entry.h"
#include "fat12/fat_table.h"
#include "fat12/image_state.h"

// What the walk makes of a slot. A slot is judged by the first name byte that
// is not a space, then by its attributes.
enum class SlotKind {
    dotEntry,          // "." and ".." and any name that starts with a full stop
    endOfDirectory,    // a first byte of 0x00: no later slot is read
    passedOver,        // deleted, all spaces, a volume label, a long-name entry
    subdirectory,      // a folder
    file,              // extracted
    unreadableSector,  // a read error took the sector; the position given is the sector's
    imageEnded,        // the image ends inside the slot: no later slot is read
    imageEndedBefore,  // the image ends at or before the root's first slot
};

// How the walk judges a slot that was read whole.
SlotKind classifySlot(const DirectoryEntry& entry);

using SlotVisitor = std::function<void(SlotKind, const DirectoryEntry&, std::int64_t position)>;

// Visits the root directory's slots in their stored order, from its start
// to the data area or an end mark, as the walk reads them; `visit` learns
// each slot's kind. The entry is meaningful for the kinds that have one.
void visitRootSlots(ImageState& state, const SlotVisitor& visit);

// Whether a folder entry's first cluster can start a folder: a data cluster
// (no cluster of FAT12 from 0xFF0 on is one) that the table marks in use,
// as every live folder's clusters are.
bool isFolderStart(const FatTable& table, std::int32_t cluster);

enum class FolderRead { whole, cutShort };

// Visits the slots of the folder whose chain starts at `firstCluster` (a
// data cluster), up to its end mark or the end of its chain, marking each
// cluster read in `readAsFolder`. Only the kinds of a read slot are met.
// Cut short where a cluster cannot be read or the chain is damaged: a link
// to cluster 0 or 1, to a free cluster, or to a cluster read as a folder
// already (a loop, or a chain that runs into another folder).
// Each cluster read is added to `clustersRead`, where one is given.
FolderRead visitFolderSlots(ImageState& state, std::int32_t firstCluster, VisitedClusters& readAsFolder,
                            const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead = nullptr);

// Visits the slots of a folder's clusters again, in the order given, up to
// its end mark: a second pass over a folder reads what the first read,
// although those clusters are marked read as a folder's by then.
FolderRead visitSlotsOfClusters(ImageState& state, const std::vector<std::int32_t>& clusters,
                                const SlotVisitor& visit);

// A directory's slots in their stored order, each judged as the walk judges
// it: the root's fixed area from its start to the data area, a folder's
// cluster chain, or a deleted folder's run of free clusters, all read by
// one slot loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "volume/fat/directory_entry.h"
#include "volume/fat/fat_table.h"
#include "volume/fat/fat_state.h"
#include "volume/volume.h"

// What the walk makes of a slot.
enum class SlotKind {
    dotEntry,          // "." and ".." and any name that starts with a full stop
    endOfDirectory,    // a first byte of 0x00: no later slot is read
    passedOver,        // all spaces, a volume label, a long-name entry
    deletedEntry,      // a deleted file or folder (first byte 0xE5): what -u recovers
    subdirectory,      // a folder
    file,              // extracted
    unreadableSector,  // a read error took the sector; the position given is the sector's
    imageEnded,        // the image ends inside the slot: no later slot is read
    imageEndedBefore,  // the image ends at or before the root's first slot
};

// How the walk judges a slot that was read whole.
SlotKind classifySlot(const DirectoryEntry& entry);

using SlotVisitor = std::function<void(SlotKind, const DirectoryEntry&, std::int64_t position)>;


// A data cluster of the volume that the table marks free: a folder that
// starts there has no chain to follow, but its first cluster may still be read.
bool isFreeDataCluster(FatState& state, std::int32_t cluster);

// Whether the cluster begins as only a folder's first cluster does: with a
// "." entry and a ".." entry; and where it must name itself, with a "."
// entry whose first cluster is that very one.
bool beginsAsAFolder(FatState& state, std::int32_t cluster);
bool holdsItsOwnDotEntries(FatState& state, std::int32_t cluster);

// Past the volume: no data cluster has that number, or the image holds no
// byte of it (a stream is read as far as it takes to know).
bool isPastTheVolume(FatState& state, std::int32_t cluster);

// Visits a directory's slots in their stored order, as the walk judges
// them, up to a slot that begins with 0x00 or the directory's end, and says
// whether it was read to its end. Every directory is read by this one loop.
// A chain or free run marks each cluster read in `readAsFolder` and adds it
// to `clustersRead`, where one is given; a chain is cut short where a
// cluster cannot be read or it links to cluster 0 or 1, to a free cluster,
// or to a cluster read as a folder's already (a loop, or a chain that runs
// into another folder). A free run ends at a cluster in use, past the
// volume or read as a folder's already, or at a later cluster whose first
// slot could be no entry. The root's fixed area goes on past a bad sector
// and meets the kinds that say so. Only the kinds of a read slot are met
// elsewhere.
FolderRead visitDirectorySlots(FatState& state, const FolderPlace& source, ClusterSet& readAsFolder,
                               const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead = nullptr);

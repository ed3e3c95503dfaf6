// Deleted entries, as -u recovers them. Deleting a file marks its entry's
// first byte 0xE5 and frees its chain in the table; the data stay in the
// clusters until something else is written there. With the chain gone, a
// deleted file is taken to lie in consecutive clusters from its first one,
// and only while the table shows them free: a cluster in use holds another
// file's data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fat12/directory_entry.h"
#include "fat12/directory_slots.h"
#include "fat12/entry_data.h"
#include "fat12/image_state.h"

bool isDeletedSlot(const DirectoryEntry& slot);

// The long-name slots right before a deleted entry, deleted with it (each
// one's order number gone under 0xE5).
class DeletedNameSlots {
public:
    // A slot that is not a deleted short entry: a deleted long-name slot adds
    // to the name; any other slot ends it.
    void take(const DirectoryEntry& slot);

    struct Restored {
        NameBytes nameBytes;                  // the first byte restored, or '_'
        std::optional<std::string> longName;  // where the slots fit the entry
    };
    // The deleted entry's names: its lost first byte is the long name's first
    // character (upper case for an ASCII letter) when the entry's checksum,
    // with that byte, is the slots' checksum; '_' otherwise (and for a full
    // stop). The long name itself only where it ends inside its last part,
    // or fills its slots exactly and ends in the short name's extension:
    // what is left when a later entry took a slot of it fails both. Starts
    // afresh.
    Restored restore(const DirectoryEntry& entry);

private:
    std::vector<std::array<std::uint16_t, kLongNameUnitsPerSlot>> parts_;  // in slot order: the last part first
    std::uint8_t checksum_ = 0;
    bool consistent_ = true;
};

// What can be had of a deleted file's data, and why not more.
struct DeletedData {
    enum class Stop { none, noFirstCluster, firstInUse, firstPastTheEnd, inUse, pastTheEnd };
    std::vector<ChainPiece> pieces;  // one at most: its clusters are consecutive
    std::uint64_t bytes = 0;         // what the pieces hold
    Stop stop = Stop::none;
    std::int32_t cluster = 0;        // where it stopped
};

DeletedData deletedData(ImageState& state, const DirectoryEntry& entry);

// Whether nothing of the file can be had (no first cluster, one in use or
// past the volume): it gets no file.
inline bool recoversNothing(const DeletedData& data)
{
    return data.stop == DeletedData::Stop::noFirstCluster || data.stop == DeletedData::Stop::firstInUse ||
           data.stop == DeletedData::Stop::firstPastTheEnd;
}

// Visits a deleted folder's slots: its first cluster, then the free clusters
// that follow it one by one, until a slot that begins with 0x00. A cluster in
// use, one past the volume, one read as a folder's already, or one whose
// first slot could be no entry, ends it. Only read slots are met. Each
// cluster read is added to `clustersRead`, where one is given.
FolderRead visitDeletedFolderSlots(ImageState& state, std::int32_t firstCluster, VisitedClusters& readAsFolder,
                                   const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead = nullptr);

// What a deleted folder entry's first cluster holds: a folder where it is
// free and begins with a "." entry and a ".." entry, as only a folder's
// does; otherwise why not.
enum class DeletedFolderStart { folder, noFirstCluster, pastTheEnd, inUse, noFolder };
DeletedFolderStart deletedFolderStart(ImageState& state, std::int32_t firstCluster);

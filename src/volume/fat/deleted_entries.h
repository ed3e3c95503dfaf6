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
#include <string_view>
#include <vector>

#include "volume/fat/directory_entry.h"
#include "volume/fat/directory_slots.h"
#include "volume/fat/entry_data.h"
#include "volume/image_state.h"

// How the first cluster of a deleted file whose entry lost its high half
// was chosen among the places it may have had: the one place whose clusters
// are all free; or of several such the one that starts as its extension
// promises (`format`); or of several that start so, the one that also ends,
// at the file's size, as a whole file of its format does. Where none of
// these leaves exactly one, none is taken: `places` fit it, and the file is
// not written.
struct HighHalfGuess {
    std::string_view format;  // empty: its free clusters alone chose it
    bool byItsEnd = false;    // its start and its end chose it
    std::size_t places = 0;
};

// What can be had of a deleted file's data, and why not more.
struct DeletedData {
    enum class Stop { none, noFirstCluster, firstInUse, firstPastTheEnd, inUse, pastTheEnd, unplaced };
    std::vector<ChainPiece> pieces;  // one at most: its clusters are consecutive
    std::uint64_t bytes = 0;         // what the pieces hold
    Stop stop = Stop::none;
    std::int32_t first = 0;          // the first cluster it was taken from
    std::int32_t cluster = 0;        // where it stopped
    std::optional<HighHalfGuess> guess;  // where its entry lost its first cluster's high half
};

DeletedData deletedData(ImageState& state, const DirectoryEntry& entry);

// Whether nothing of the file can be had (no first cluster, one in use or
// past the volume, no one place for it): it gets no file.
inline bool recoversNothing(const DeletedData& data)
{
    return data.stop == DeletedData::Stop::noFirstCluster || data.stop == DeletedData::Stop::firstInUse ||
           data.stop == DeletedData::Stop::firstPastTheEnd || data.stop == DeletedData::Stop::unplaced;
}

// What a deleted folder entry's first cluster holds: a folder where it is
// free and begins with a "." entry and a ".." entry, as only a folder's
// does; otherwise why not.
enum class DeletedFolderStart { folder, noFirstCluster, pastTheEnd, inUse, noFolder };
DeletedFolderStart deletedFolderStart(ImageState& state, std::int32_t firstCluster);

// A deleted folder's first cluster: its entry's, or where the entry lost
// its high half, the one place that is free and holds a "." entry naming
// that same cluster and a ".." entry, as only the folder's own first
// cluster does. With no such place, or several, the entry's own.
std::int32_t deletedFolderCluster(ImageState& state, const DirectoryEntry& entry);

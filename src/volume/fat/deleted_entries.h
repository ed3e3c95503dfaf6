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
#include "volume/entry.h"
#include "volume/fat/fat_state.h"

// What can be had of a deleted file's data, and why not more: one run at
// most, since its clusters are consecutive.
EntryData deletedData(FatState& state, const DirectoryEntry& entry);

// What a deleted folder entry's first cluster holds: a folder where it is
// free and begins with a "." entry and a ".." entry, as only a folder's
// does; otherwise why not.
enum class DeletedFolderStart { folder, noFirstCluster, pastTheEnd, inUse, noFolder };
DeletedFolderStart deletedFolderStart(FatState& state, std::int32_t firstCluster);

// A deleted folder's first cluster: its entry's, or where the entry lost
// its high half, the one place that is free and holds a "." entry naming
// that same cluster and a ".." entry, as only the folder's own first
// cluster does. With no such place, or several, the entry's own.
std::int32_t deletedFolderCluster(FatState& state, const DirectoryEntry& entry);

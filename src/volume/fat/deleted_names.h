// The names of deleted entries. Deleting a file marks the first byte of
// its short name 0xE5, losing that byte, and marks its long-name slots the
// same way, losing their order numbers; the slots' checksum of the short
// name, and what they hold of the long name, tell what was lost.
#pragma once

#include <optional>
#include <string>

#include "volume/fat/directory_entry.h"
#include "volume/fat/long_names.h"

// A deleted entry's names: its lost first byte is the one with which the
// entry's checksum is the deleted slots' checksum, where that is the long
// name's first character (upper case for an ASCII letter), the '_' that
// stands for a character no short name holds, or the letter's capital in
// an OEM code page (which stays '_' in the short name: it is no UTF-8);
// '_' otherwise, and for a full stop. The long name itself only where it
// ends inside its last part, or fills its slots exactly and ends in the
// short name's extension: what is left when a later entry took a slot of
// it fails both.
struct RestoredName {
    NameBytes nameBytes;                  // the first byte restored, or '_'
    std::optional<std::string> longName;  // where the slots fit the entry
};
RestoredName restoreDeletedName(const DirectoryEntry& entry, const std::optional<DeletedLongName>& longName);

// The names people gave files and folders: the long-name slots that stand
// before a short entry, and the case that the short entry itself records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volume/fat/directory_entry.h"

// The checksum of the eleven name bytes that every long-name slot of an
// entry carries: it ties the slots to that entry and no other.
std::uint8_t shortNameChecksum(const NameBytes& nameBytes);

using LongNamePart = std::array<std::uint16_t, kLongNameUnitsPerSlot>;

// The deleted long-name slots right before a deleted entry, deleted with it:
// each one's order number gone under 0xE5, all with one checksum.
struct DeletedLongName {
    std::vector<LongNamePart> parts;  // in slot order: the last part first
    std::uint8_t checksum = 0;
};

// Gathers the long-name slots of a directory as the walk meets them, live
// and deleted alike. The slots of one live name come in order, the last
// part first: order numbers that count down to 1, the first one met marked
// with 0x40, every one carrying the checksum of the short entry that
// follows them. A deleted name's slots keep only their order and checksum.
class LongNameSlots {
public:
    // A slot that is not a short entry: a long-name slot adds to the name of
    // its kind (live or deleted) being gathered; any other slot ends both.
    void take(const DirectoryEntry& slot);
    // The live short entry that follows: its long name, when the slots
    // right before it form a whole sequence with its checksum and decode to
    // a name that may be used. Either way, gathering starts afresh.
    std::optional<std::string> nameOf(const DirectoryEntry& entry);
    // The deleted entry that follows: the deleted slots right before it,
    // where they share one checksum. Either way, gathering starts afresh.
    std::optional<DeletedLongName> deletedNameOf(const DirectoryEntry& entry);

private:
    void reset();
    void takeLive(const DirectoryEntry& slot);
    void takeDeleted(const DirectoryEntry& slot);

    std::vector<LongNamePart> parts_;  // the live name's, the last part first
    unsigned expected_ = 0;  // the order number of the next slot; 0 when the sequence is whole or broken
    bool whole_ = false;
    std::uint8_t checksum_ = 0;
    DeletedLongName deleted_;
    bool deletedConsistent_ = true;
};

// The UTF-16 units of a long name as UTF-8, up to the first NUL: unpaired
// surrogates, C0 and C1 controls, DEL and '/' become '_'. Nothing when the
// name comes to nothing, "." or "..", or to more than the 255 bytes that a
// folder's file system allows.
std::optional<std::string> decodeLongName(const std::vector<std::uint16_t>& units);

// The short name with the case that the entry records for it (a lower-case
// base, a lower-case extension), on ASCII letters only.
std::string shortNameInItsCase(const DirectoryEntry& entry);


// exFAT directory entries: the 32-byte records of a folder, and the entry
// sets they form, a file entry, its stream extension and its name entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "volume/entry.h"

inline constexpr std::size_t kExfatRecordBytes = 32;
inline constexpr std::size_t kNameUnitsPerRecord = 15;

// A record's type byte: bit 7 says it is in use (a deletion clears it, and
// leaves the rest), bit 6 that it is a secondary record of a set, bit 5
// that a reader that does not know it may pass it over.
inline constexpr std::uint8_t kTypeInUse = 0x80;
inline constexpr std::uint8_t kTypeEndOfDirectory = 0x00;
inline constexpr std::uint8_t kTypeAllocationBitmap = 0x81;
inline constexpr std::uint8_t kTypeUpCaseTable = 0x82;
inline constexpr std::uint8_t kTypeVolumeLabel = 0x83;
inline constexpr std::uint8_t kTypeFile = 0x85;
inline constexpr std::uint8_t kTypeStreamExtension = 0xC0;
inline constexpr std::uint8_t kTypeFileName = 0xC1;

// What a set's records say, whatever they are worth.
struct EntrySet {
    bool deleted = false;        // its records' in-use bits are clear
    bool folder = false;
    bool checksumMatches = false;
    bool noFatChain = false;     // its data are consecutive clusters from the first
    std::uint8_t secondaryCount = 0;
    std::uint8_t nameLength = 0; // in UTF-16 units
    std::vector<std::uint16_t> nameUnits;
    std::uint32_t modifiedTimestamp = 0;  // packed: year, month, day, hours, minutes, seconds / 2
    std::uint8_t modified10ms = 0;        // 0 to 199: hundredths of a second past it
    std::uint8_t modifiedUtcOffset = 0;   // bit 7: valid; bits 0-6: 15-minute steps, signed
    std::uint64_t validDataLength = 0;    // bytes written; past them a reader gives zeros
    std::uint64_t dataLength = 0;
    std::uint32_t firstCluster = 0;
};

// Why records that begin a set do not make one that can be read.
enum class SetFault {
    none,
    cutShort,          // the folder ends inside it
    secondaryCount,    // too few secondaries for its stream and name, or more than a set may have
    noStream,          // its first secondary is no stream extension
    nameLength,        // no name, or more than its name records hold
};

struct SetRead {
    SetFault fault = SetFault::none;
    EntrySet set;
    std::size_t records = 1;  // how many records it takes, itself included
};

// The set that begins with the file record at `records[0]` (live or
// deleted), from the records that follow it in its folder.
SetRead readEntrySet(std::span<const std::uint8_t> records);

// The set's checksum over its records, each byte but the stored checksum's own.
std::uint16_t entrySetChecksum(std::span<const std::uint8_t> records);

// The set's name, as UTF-8 that is safe as a name: never "." or "..", at
// most 255 bytes (cut on a character's boundary, its extension kept).
std::string entrySetName(const EntrySet& set);
// The same, uncut.
std::string entrySetFullName(const EntrySet& set);

// The set's last-modified time: where its UTC offset is valid, the instant
// that local time stood for; otherwise a wall-clock time of the run's zone.
EntryTime entrySetTime(const EntrySet& set);

// Reading an exFAT entry set from a folder's records.
#include "volume/exfat/entry_set.h"

#include <algorithm>

#include "source/little_endian.h"
#include "volume/entry_time.h"
#include "volume/names.h"

namespace {

// The file record.
constexpr std::size_t kSecondaryCountOffset = 1;     // u8
constexpr std::size_t kSetChecksumOffset = 2;        // u16
constexpr std::size_t kAttributesOffset = 4;         // u16
constexpr std::size_t kModifiedTimestampOffset = 12; // u32
constexpr std::size_t kModified10msOffset = 21;      // u8
constexpr std::size_t kModifiedUtcOffsetOffset = 23; // u8
constexpr std::uint16_t kAttributeDirectory = 0x10;
// The stream extension.
constexpr std::size_t kSecondaryFlagsOffset = 1;     // u8
constexpr std::size_t kNameLengthOffset = 3;         // u8
constexpr std::size_t kValidDataLengthOffset = 8;    // u64
constexpr std::size_t kFirstClusterOffset = 20;      // u32
constexpr std::size_t kDataLengthOffset = 24;        // u64
constexpr std::uint8_t kNoFatChainFlag = 0x02;
// A name record's units.
constexpr std::size_t kNameUnitsOffset = 2;

// A set has a stream extension and 1 to 17 name records (255 units).
constexpr std::uint8_t kLeastSecondaries = 2;
constexpr std::uint8_t kMostSecondaries = 18;

constexpr std::uint8_t kUtcOffsetValid = 0x80;

// Setting the in-use bit lets a deleted record's type be compared with the same constant as a live
// one's.
std::uint8_t liveType(std::uint8_t type)
{
    return static_cast<std::uint8_t>(type | kTypeInUse);
}

// The index is not checked here: the caller must know that the span holds that record whole.
std::span<const std::uint8_t> record(std::span<const std::uint8_t> records, std::size_t index)
{
    return records.subspan(index * kExfatRecordBytes, kExfatRecordBytes);
}

}  // namespace

// Each step rotates the 16-bit sum right by one bit, then adds the next byte, dropping any carry:
// a sum of 0x0001 and a byte of 0x85 give 0x8000 + 0 + 0x85 = 0x8085. The index runs over the
// whole set, so the two bytes left out are the file record's own checksum field, and the same
// offsets in later records are summed.
std::uint16_t entrySetChecksum(std::span<const std::uint8_t> records)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i == kSetChecksumOffset || i == kSetChecksumOffset + 1) {
            continue;
        }
        sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000u : 0u) + (sum >> 1) + records[i]);
    }
    return sum;
}

// `records` starts at the file record, must hold at least that one whole, and may run on past the
// set. The file record's fields are filled in before any check, so a read that ends in a fault
// still carries them.
SetRead readEntrySet(std::span<const std::uint8_t> records)
{
    SetRead read;
    const auto file = record(records, 0);
    EntrySet& set = read.set;
    set.deleted = (file[0] & kTypeInUse) == 0;
    set.secondaryCount = file[kSecondaryCountOffset];
    set.folder = (readU16(file, kAttributesOffset) & kAttributeDirectory) != 0;
    set.modifiedTimestamp = readU32(file, kModifiedTimestampOffset);
    set.modified10ms = file[kModified10msOffset];
    set.modifiedUtcOffset = file[kModifiedUtcOffsetOffset];
    if (set.secondaryCount < kLeastSecondaries || set.secondaryCount > kMostSecondaries) {
        read.fault = SetFault::secondaryCount;
        return read;
    }
    // The file record itself is not in its secondary count: a count of 3 makes a set of 4 records.
    read.records = 1 + std::size_t{set.secondaryCount};
    if (records.size() < read.records * kExfatRecordBytes) {
        read.fault = SetFault::cutShort;
        return read;
    }
    const auto stream = record(records, 1);
    if (liveType(stream[0]) != kTypeStreamExtension) {
        read.fault = SetFault::noStream;
        return read;
    }
    set.noFatChain = (stream[kSecondaryFlagsOffset] & kNoFatChainFlag) != 0;
    set.nameLength = stream[kNameLengthOffset];
    set.validDataLength = readU64(stream, kValidDataLengthOffset);
    set.firstCluster = readU32(stream, kFirstClusterOffset);
    set.dataLength = readU64(stream, kDataLengthOffset);
    const std::size_t nameRecords = read.records - 2;
    // With 15 units a record, a length of 20 needs two name records; a set with a secondary count
    // of 2 has just one, and fails here.
    if (set.nameLength == 0 || set.nameLength > nameRecords * kNameUnitsPerRecord) {
        read.fault = SetFault::nameLength;
        return read;
    }
    for (std::size_t i = 2; i < read.records && set.nameUnits.size() < set.nameLength; ++i) {
        const auto name = record(records, i);
        if (liveType(name[0]) != kTypeFileName) {
            break;  // the checksum, which covers every record, says the rest
        }
        // The length ends the copy, not the record: a name of 20 units takes 15 from the first
        // record and 5 from the second, leaving the padding out.
        for (std::size_t u = 0; u < kNameUnitsPerRecord && set.nameUnits.size() < set.nameLength; ++u) {
            set.nameUnits.push_back(readU16(name, kNameUnitsOffset + 2 * u));
        }
    }
    // The input is read-only, so the in-use bits are set in a copy, cut to this set's records
    // because the span may hold more.
    std::vector<std::uint8_t> asLive(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(read.records * kExfatRecordBytes));
    for (std::size_t i = 0; i < read.records; ++i) {
        asLive[i * kExfatRecordBytes] = liveType(asLive[i * kExfatRecordBytes]);
    }
    // A deleted set's checksum was taken while its records were in use.
    set.checksumMatches = entrySetChecksum(asLive) == readU16(file, kSetChecksumOffset);
    // A checksum that does not match is no fault: the set is returned whole, with
    // `checksumMatches` false.
    return read;
}

std::string entrySetFullName(const EntrySet& set)
{
    std::vector<std::uint16_t> units = set.nameUnits;
    std::replace(units.begin(), units.end(), std::uint16_t{0}, std::uint16_t{'_'});  // a 0 would end it short
    return withoutDotNames(safeUtf8(units));
}

std::string entrySetName(const EntrySet& set)
{
    return fittedName(entrySetFullName(set));
}

EntryTime entrySetTime(const EntrySet& set)
{
    // The timestamp is the DOS date in its high half and time in its low one.
    const std::uint32_t t = set.modifiedTimestamp;
    const auto dos = dosWallClock(static_cast<std::uint16_t>(t & 0xFFFF), static_cast<std::uint16_t>(t >> 16));
    // DOS seconds go in steps of two, so this field adds up to 199 hundredths: 150 adds one second
    // here and 500,000,000 nanoseconds below. A larger value makes the whole time unknown.
    if (!dos || set.modified10ms > 199) {
        return {};
    }
    EntryTime time;
    time.known = true;
    const std::int64_t wall = *dos + set.modified10ms / 100;
    time.nanoseconds = static_cast<std::uint32_t>(set.modified10ms % 100) * 10'000'000u;
    if ((set.modifiedUtcOffset & kUtcOffsetValid) != 0) {
        // Seven bits, signed, of 15 minutes each: the zone the time was written in.
        const int steps = (set.modifiedUtcOffset & 0x40) != 0 ? (set.modifiedUtcOffset & 0x7F) - 0x80
                                                              : set.modifiedUtcOffset & 0x7F;
        time.clock = EntryTime::Clock::utc;
        // An offset byte of 0x84 is 4 steps, so 3600 seconds come off; 0xFC is 0x7C - 0x80 = -4
        // steps, so 3600 are added.
        time.seconds = wall - std::int64_t{steps} * 15 * 60;
    } else {
        // With no valid offset stored, the time stays a wall-clock one, which `hostTime` reads in
        // the local zone of the run.
        time.clock = EntryTime::Clock::local;
        time.seconds = wall;
    }
    return time;
}

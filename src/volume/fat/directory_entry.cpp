// Decoding directory slots and forming their output names.
#include "volume/fat/directory_entry.h"
#include "volume/fat/fat_state.h"

#include <algorithm>
#include <span>
#include <utility>

#include "source/little_endian.h"
#include "volume/names.h"

namespace {

constexpr std::size_t kNameOffset = 0;           // 11 bytes
constexpr std::size_t kAttributesOffset = 11;    // u8
constexpr std::size_t kCaseFlagsOffset = 12;     // u8
constexpr std::size_t kLongNameChecksumOffset = 13;  // u8, in a long-name slot
constexpr std::size_t kFirstClusterHighOffset = 20;  // u16, on FAT32
constexpr std::size_t kWriteTimeOffset = 22;     // u16
constexpr std::size_t kWriteDateOffset = 24;     // u16
constexpr std::size_t kFirstClusterOffset = 26;  // u16
constexpr std::size_t kFileSizeOffset = 28;      // u32
// Where a long-name slot keeps its 13 UTF-16 units: 5, then 6, then 2.
constexpr std::size_t kLongNameUnitOffsets[kLongNameUnitsPerSlot] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr std::uint8_t kSpace = 0x20;
// 0xE5 in the first byte marks a deleted slot, so a name that really starts
// with 0xE5 is stored with 0x05 there.
constexpr std::uint8_t kStoredE5 = 0x05;
constexpr std::uint8_t kRealE5 = 0xE5;

bool isUnsafeNameByte(std::uint8_t byte)
{
    return isTerminalControl(byte) || byte == '/';
}

// One part of the name (base or extension) with its spaces left out.
std::string namePart(std::span<const std::uint8_t> bytes)
{
    std::string part;
    for (const std::uint8_t byte : bytes) {
        if (byte != kSpace) {
            part.push_back(isUnsafeNameByte(byte) ? '_' : static_cast<char>(byte));
        }
    }
    return part;
}

}  // namespace

SlotRead readDirectoryEntry(FatState& state, std::int64_t entryPosition)
{
    std::array<std::uint8_t, kDirectoryEntryBytes> record{};
    const ImageRead got = state.source.readAt(entryPosition, record);
    if (got.bytes != record.size()) {
        return {got.failed() ? SlotRead::Status::unreadable : SlotRead::Status::imageEnded, got.bytes, {}};
    }
    return decodeDirectoryEntry(record);
}

SlotRead decodeDirectoryEntry(std::span<const std::uint8_t, kDirectoryEntryBytes> record)
{
    SlotRead slot{SlotRead::Status::read, record.size(), {}};
    std::copy_n(record.begin() + kNameOffset, kNameBytes, slot.entry.nameBytes.begin());
    slot.entry.attributes = record[kAttributesOffset];
    slot.entry.caseFlags = record[kCaseFlagsOffset];
    slot.entry.longNameChecksum = record[kLongNameChecksumOffset];
    for (std::size_t unit = 0; unit < kLongNameUnitsPerSlot; ++unit) {
        slot.entry.longNameUnits[unit] = readU16(record, kLongNameUnitOffsets[unit]);
    }
    slot.entry.writeTime = readU16(record, kWriteTimeOffset);
    slot.entry.writeDate = readU16(record, kWriteDateOffset);
    slot.entry.firstCluster = readU16(record, kFirstClusterOffset);
    slot.entry.firstClusterHigh = readU16(record, kFirstClusterHighOffset);
    slot.entry.fileSize = readU32(record, kFileSizeOffset);
    return slot;
}

namespace {

bool isNamed(const SlotRead& slot, const char* name)
{
    return slot.status == SlotRead::Status::read &&
           std::equal(slot.entry.nameBytes.begin(), slot.entry.nameBytes.end(), name);
}

}  // namespace

bool areDotEntries(const SlotRead& dot, const SlotRead& dotDot)
{
    return isNamed(dot, ".          ") && isNamed(dotDot, "..         ");
}

bool beginsWithDotEntries(std::span<const std::uint8_t> clusterStart)
{
    if (clusterStart.size() < 2 * kDirectoryEntryBytes) {
        return false;
    }
    const auto slot = [&](std::size_t k) {
        return decodeDirectoryEntry(clusterStart.subspan(k * kDirectoryEntryBytes).first<kDirectoryEntryBytes>());
    };
    return areDotEntries(slot(0), slot(1));
}

std::optional<std::uint8_t> firstNameByte(const NameBytes& nameBytes)
{
    const auto found = std::find_if(nameBytes.begin(), nameBytes.end(), [](std::uint8_t b) { return b != kSpace; });
    return found == nameBytes.end() ? std::nullopt : std::optional<std::uint8_t>(*found);
}

std::string outputFileName(const NameBytes& nameBytes, unsigned copyNumber)
{
    NameBytes stored = nameBytes;
    if (stored[0] == kStoredE5) {
        stored[0] = kRealE5;
    }
    const std::span<const std::uint8_t> all(stored);
    std::string name = namePart(all.first(kBaseNameBytes));
    const std::string extension = namePart(all.subspan(kBaseNameBytes));
    // A blank base would give a hidden file (".TXT"), or one that other
    // programs act on (".git").
    if (name.empty() && !extension.empty()) {
        name.push_back('_');
    }
    if (copyNumber > 1) {
        name.push_back('~');
        name.append(std::to_string(copyNumber));
    }
    if (!extension.empty()) {
        name.push_back('.');
        name.append(extension);
    }
    name = replacedC1Controls(std::move(name));
    return withoutDotNames(std::move(name));
}


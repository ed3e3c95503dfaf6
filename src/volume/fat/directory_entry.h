// The 32-byte directory record, of the root and of every folder, and the
// names the tool forms from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "volume/entry.h"

struct FatState;

inline constexpr std::int64_t kDirectoryEntryBytes = 32;
inline constexpr std::size_t kNameBytes = 11;  // 8 of base name, 3 of extension
inline constexpr std::size_t kBaseNameBytes = 8;

using NameBytes = std::array<std::uint8_t, kNameBytes>;

inline constexpr std::size_t kLongNameUnitsPerSlot = 13;

struct DirectoryEntry {
    NameBytes nameBytes{};
    std::uint8_t attributes = 0;
    std::uint8_t caseFlags = 0;   // which parts of the short name are lower case
    // A long-name slot's own fields: the checksum of the short name it
    // belongs to, and its part of the name in UTF-16.
    std::uint8_t longNameChecksum = 0;
    std::array<std::uint16_t, kLongNameUnitsPerSlot> longNameUnits{};
    std::uint16_t writeTime = 0;  // packed: hours, minutes, seconds / 2
    std::uint16_t writeDate = 0;  // packed: years since 1980, month, day
    std::int32_t firstCluster = 0;     // its low 16 bits, as FAT12 and FAT16 keep it
    std::uint16_t firstClusterHigh = 0;  // FAT32's high 16 bits; meaningless on FAT12 and FAT16
    std::uint32_t fileSize = 0;
};

inline constexpr std::uint8_t kAttributeVolumeLabel = 0x08;  // also set in every long-name entry
inline constexpr std::uint8_t kAttributeDirectory = 0x10;
inline constexpr std::uint8_t kAttributesOfALongNameSlot = 0x0F;  // read-only, hidden, system, label

// 0xE5 in the first name byte marks a deleted slot.
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// Whether the slot is part of a long name rather than an entry of its own.
inline bool isLongNameSlot(const DirectoryEntry& slot)
{
    return (slot.attributes & 0x3F) == kAttributesOfALongNameSlot;
}

inline constexpr std::uint8_t kLowerCaseBase = 0x08;       // in caseFlags
inline constexpr std::uint8_t kLowerCaseExtension = 0x10;

// One slot as the image gave it: whole, cut off by the image's end, or
// unreadable (a read error inside it).
struct SlotRead {
    enum class Status { read, imageEnded, unreadable };
    Status status = Status::imageEnded;
    std::size_t bytes = 0;   // how many of the 32 the image gave
    DirectoryEntry entry{};  // meaningful only when status is read
};

// The entry at an absolute position, read whole: all 32 bytes or nothing.
SlotRead readDirectoryEntry(FatState& state, std::int64_t entryPosition);

// The entry that 32 bytes read whole hold.
SlotRead decodeDirectoryEntry(std::span<const std::uint8_t, kDirectoryEntryBytes> record);

// Whether the two slots that begin a cluster are a folder's "." and "..",
// as every folder's first cluster begins; the same of a cluster's first
// bytes as they arrive.
bool areDotEntries(const SlotRead& dot, const SlotRead& dotDot);
bool beginsWithDotEntries(std::span<const std::uint8_t> clusterStart);

// The first name byte that is not a space, or nothing when all eleven are
// spaces: the walk judges a slot by it alone.
std::optional<std::uint8_t> firstNameByte(const NameBytes& nameBytes);

// The short name as "BASE.EXT" (no dot when the extension is blank), spaces
// left out. It is printed and used as the file's name as it stands, so bytes
// that a terminal or the file system would act on (controls, DEL, '/', and
// the two bytes of a UTF-8 C1 control) become '_', and a blank base becomes
// '_'; a stored first byte of 0x05 stands for a real 0xE5.
// A copy number of 2 or more goes before the extension's dot ("AB~2.TXT",
// "MAKEFILE~2"): the name for a second entry whose name a file of the run has.
std::string outputFileName(const NameBytes& nameBytes, unsigned copyNumber = 1);


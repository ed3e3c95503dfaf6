// Decoding root-directory slots and forming their comparison and output names.
#include "fat12/directory_entry.h"

#include <algorithm>
#include <span>

#include "fat12/image_io.h"

namespace {

// A slot is read whole into a 32-byte buffer and its fields are picked out at fixed offsets, the
// last of them ending exactly at byte 32. The two name functions then work on the decoded name
// bytes alone, without touching the image again.
constexpr std::size_t kNameOffset = 0;           // 11 bytes
constexpr std::size_t kAttributesOffset = 11;    // u8
constexpr std::size_t kFirstClusterOffset = 26;  // u16
constexpr std::size_t kFileSizeOffset = 28;      // u32
constexpr std::size_t kBaseNameBytes = 8;

constexpr std::uint8_t kSpace = 0x20;

}  // namespace

std::optional<DirectoryEntry> readDirectoryEntry(const ImageState& state, std::int64_t entryPosition)
{
    std::array<std::uint8_t, kDirectoryEntryBytes> record{};
    // A short read yields no entry at all, so zeros left in the buffer are never decoded as
    // fields.
    if (readImageAt(state, entryPosition, record) != record.size()) {
        return std::nullopt;
    }
    DirectoryEntry entry;
    std::copy_n(record.begin() + kNameOffset, kNameBytes, entry.nameBytes.begin());
    entry.attributes = record[kAttributesOffset];
    entry.firstCluster = readU16(record, kFirstClusterOffset);
    entry.fileSize = readU32(record, kFileSizeOffset);
    return entry;
}

// Dropping the spaces also drops the border between base and extension, so "AB      C  " and "A
// BC " both give "ABC"; an all-blank name gives an empty string.
std::string comparisonName(const NameBytes& nameBytes)
{
    std::string name;
    for (const std::uint8_t byte : nameBytes) {
        if (byte != kSpace) {
            name.push_back(static_cast<char>(byte));
        }
    }
    return name;
}

// "README  TXT" becomes "README.TXT", and with a blank extension "README.".
std::string outputFileName(const NameBytes& nameBytes)
{
    std::string name;
    for (std::size_t i = 0; i < kNameBytes; ++i) {
        const std::uint8_t byte = nameBytes[i];
        if (byte != kSpace) {
            name.push_back(byte == '/' ? '_' : static_cast<char>(byte));
        }
        // The dot follows the base name even when the extension is blank.
        if (i + 1 == kBaseNameBytes) {
            name.push_back('.');
        }
    }
    return name;
}

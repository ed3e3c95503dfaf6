// The boot-sector search, the BIOS parameter block fields and the derived positions.
#include "fat12/boot_sector.h"

#include <span>
#include <string_view>

#include "fat12/directory_entry.h"
#include "fat12/little_endian.h"

namespace {

// BIOS parameter block offsets within the boot sector.
constexpr std::size_t kBytesPerSectorOffset = 11;    // u16
constexpr std::size_t kSectorsPerClusterOffset = 13; // u8
constexpr std::size_t kReservedSectorsOffset = 14;   // u16
constexpr std::size_t kFatCountOffset = 16;          // u8
constexpr std::size_t kMaxRootEntriesOffset = 17;    // u16
constexpr std::size_t kSectorsPerFatOffset = 22;     // u16
constexpr std::size_t kTypeLabelOffset = 54;         // 5 bytes of the 8-byte label

constexpr std::size_t kFat32TypeLabelOffset = 82;  // 8 bytes

// The label is compared as raw bytes, so "fat12" or "FAT16" never match.
constexpr BlockMark kFat12Label{kTypeLabelOffset, "FAT12"};
// The other FAT volumes a card may hold, seen only to tell the user so.
constexpr BlockMark kOtherFatLabels[] = {{kTypeLabelOffset, "FAT16   "}, {kFat32TypeLabelOffset, "FAT32   "}};
constexpr unsigned kOtherFatBits[] = {16, 32};

std::int64_t roundUpToMultiple(std::int64_t value, std::int64_t unit)
{
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

constexpr bool isPowerOfTwoWithin(unsigned value, unsigned low, unsigned high)
{
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

}  // namespace

std::optional<BrokenField> firstBrokenField(const VolumeGeometry& g)
{
    // Formatters make sectors of 512 to 32768 bytes and clusters of at most
    // 128 sectors; every other field counts something that must be there.
    using enum GeometryField;
    const struct {
        GeometryField field;
        unsigned value;
        bool valid;
    } rules[] = {
        {bytesPerSector, g.bytesPerSector, isPowerOfTwoWithin(g.bytesPerSector, 512, 32768)},
        {sectorsPerCluster, g.sectorsPerCluster, isPowerOfTwoWithin(g.sectorsPerCluster, 1, 128)},
        {reservedSectors, g.reservedSectors, g.reservedSectors >= 1},
        {fatCount, g.fatCount, g.fatCount >= 1},
        {maxRootEntries, g.maxRootEntries, g.maxRootEntries >= 1},
        {sectorsPerFat, g.sectorsPerFat, g.sectorsPerFat >= 1},
    };
    for (const auto& rule : rules) {
        if (!rule.valid) {
            return BrokenField{rule.field, rule.value};
        }
    }
    return std::nullopt;
}

BootSectorSearch findBootSector(ImageState& state, SearchWatch& watch)
{
    Findings scan = scanBlocks(state.source, {kFat12Label, kOtherFatLabels}, watch);
    BootSectorSearch search{std::move(scan.found), std::nullopt, scan.unreadableAhead(), scan.outOfMemory};
    if (!search.bootSector && scan.noted) {
        search.otherVolume = OtherVolume{kOtherFatBits[scan.noted->mark], scan.noted->position};
    }
    return search;
}

VolumeGeometry readVolumeGeometry(const BootSector& bootSector)
{
    const std::span<const std::uint8_t> block(bootSector.bytes);
    VolumeGeometry g;
    g.bootSectorPosition = bootSector.position;
    g.bytesPerSector = readU16(block, kBytesPerSectorOffset);
    g.sectorsPerCluster = block[kSectorsPerClusterOffset];
    g.reservedSectors = readU16(block, kReservedSectorsOffset);
    g.fatCount = block[kFatCountOffset];
    g.maxRootEntries = readU16(block, kMaxRootEntriesOffset);
    g.sectorsPerFat = readU16(block, kSectorsPerFatOffset);

    const std::int64_t bytesPerSector = g.bytesPerSector;
    g.bytesPerCluster = bytesPerSector * g.sectorsPerCluster;
    g.fatPosition = g.bootSectorPosition + std::int64_t{g.reservedSectors} * bytesPerSector;
    g.rootPosition = g.fatPosition + std::int64_t{g.fatCount} * g.sectorsPerFat * bytesPerSector;
    // The root directory fills whole sectors; the data area starts on the next one.
    g.dataPosition = g.rootPosition + roundUpToMultiple(g.maxRootEntries * kDirectoryEntryBytes, bytesPerSector);
    return g;
}

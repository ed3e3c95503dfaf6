// The boot-sector search, the BIOS parameter block fields and the derived positions.
#include "volume/fat/boot_sector.h"

#include "volume/fat/fat_table.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>
#include <string_view>

#include "volume/fat/directory_entry.h"
#include "source/little_endian.h"
#include "volume/exfat/exfat_boot.h"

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

// The labels are compared as raw bytes, so "fat12" never matches; FAT12's
// is its first five bytes, as it always was.
constexpr BlockMark kLabels[] = {{kTypeLabelOffset, "FAT12"},
                                 {kTypeLabelOffset, "FAT16   "},
                                 {kFat32TypeLabelOffset, "FAT32   "},
                                 {kExfatNameOffset, "EXFAT   "}};
constexpr unsigned kLabelBits[] = {12, 16, 32, kExfatLabel};

// FAT32's own fields, after the common ones.
constexpr std::size_t kTotalSectors16Offset = 19;  // u16
constexpr std::size_t kTotalSectors32Offset = 32;  // u32
constexpr std::size_t kSectorsPerFat32Offset = 36; // u32
constexpr std::size_t kExtendedFlagsOffset = 40;   // u16: bit 7 mirroring off, bits 0-3 the active copy
constexpr std::size_t kRootClusterOffset = 44;     // u32
constexpr std::uint16_t kMirroringOff = 0x80;
constexpr std::uint16_t kActiveCopyMask = 0x0F;

// The cluster count from which a volume is FAT16, as formatters and the
// Linux driver count it; FAT32 is told by its layout.
constexpr std::int64_t kFewestFat16Clusters = 4085;

bool listed(const FatTypes& types, unsigned bits)
{
    return bits == 12 ? types.fat12 : bits == 16 ? types.fat16 : bits == 32 ? types.fat32 : types.exfat;
}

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
    // FAT32 keeps its root in clusters and its table's size in 32 bits: the
    // 16-bit fields for them are 0, and its root starts at a data cluster.
    using enum GeometryField;
    const bool fat32 = g.fatBits == 32;
    const struct {
        GeometryField field;
        unsigned value;
        bool valid;
    } rules[] = {
        {bytesPerSector, g.bytesPerSector, isPowerOfTwoWithin(g.bytesPerSector, 512, 32768)},
        {sectorsPerCluster, g.sectorsPerCluster, isPowerOfTwoWithin(g.sectorsPerCluster, 1, 128)},
        {reservedSectors, g.reservedSectors, g.reservedSectors >= 1},
        {fatCount, g.fatCount, g.fatCount >= 1},
        {maxRootEntries, g.maxRootEntries, fat32 ? g.maxRootEntries == 0 : g.maxRootEntries >= 1},
        {sectorsPerFat, fat32 ? g.sectorsPerFat16 : g.sectorsPerFat, fat32 ? g.sectorsPerFat16 == 0 : g.sectorsPerFat >= 1},
        {sectorsPerFat, g.sectorsPerFat, g.sectorsPerFat >= 1},
        {rootCluster, g.rootCluster, !fat32 || (g.rootCluster >= 2 && g.rootCluster < static_cast<std::uint32_t>(kFat32FirstReserved))},
    };
    for (const auto& rule : rules) {
        if (!rule.valid) {
            return BrokenField{rule.field, rule.value};
        }
    }
    return std::nullopt;
}

BootSectorSearch findBootSector(ImageSource& source, SearchWatch& watch, const FatTypes& types)
{
    std::vector<BlockMark> wanted;
    std::vector<unsigned> wantedBits;
    std::vector<BlockMark> others;
    std::vector<unsigned> otherBits;
    for (std::size_t i = 0; i < std::size(kLabels); ++i) {
        const bool looked = listed(types, kLabelBits[i]);
        (looked ? wanted : others).push_back(kLabels[i]);
        (looked ? wantedBits : otherBits).push_back(kLabelBits[i]);
    }
    Findings scan = scanBlocks(source, {wanted, others}, watch);
    BootSectorSearch search{std::move(scan.found), 12, std::nullopt, scan.unreadableAhead(), scan.outOfMemory};
    if (search.bootSector) {
        search.labelBits = wantedBits[search.bootSector->mark];
    } else if (scan.noted) {
        search.otherVolume = OtherVolume{otherBits[scan.noted->mark], scan.noted->position};
    }
    return search;
}

namespace {

// The type a volume is read as: FAT12 where that is all a run looks for,
// as it always was; else FAT32 by its label or its layout, and FAT12 or
// FAT16 by its cluster count.
unsigned typeOf(const VolumeGeometry& g, const FatTypes& types)
{
    if (types.onlyFat12() && g.labelBits == 12) {
        return 12;
    }
    // A FAT32 label on a fixed root's layout (a 16-bit table size and root
    // entries) is a FAT16 volume whose label at byte 82 is stale, as
    // formatters leave it; its layout tells what it is.
    const bool fat32Layout = g.sectorsPerFat16 == 0 && g.maxRootEntries == 0;
    const bool fixedRootLayout = g.sectorsPerFat16 != 0 && g.maxRootEntries != 0;
    if (fat32Layout || (g.labelBits == 32 && !fixedRootLayout)) {
        return 32;
    }
    return g.clusterCount < kFewestFat16Clusters ? 12 : 16;
}

void derivePositions(VolumeGeometry& g)
{
    const std::int64_t bytesPerSector = g.bytesPerSector;
    const std::int64_t tableBytes = std::int64_t{g.sectorsPerFat} * bytesPerSector;
    g.bytesPerCluster = bytesPerSector * g.sectorsPerCluster;
    g.fatPosition = g.bootSectorPosition + std::int64_t{g.reservedSectors} * bytesPerSector;
    g.tablePosition = g.fatPosition;
    const std::int64_t afterTables = g.fatPosition + std::int64_t{g.fatCount} * tableBytes;
    // The root directory fills whole sectors; the data area starts on the next one.
    g.dataPosition = afterTables + roundUpToMultiple(g.maxRootEntries * kDirectoryEntryBytes, bytesPerSector);
    g.rootPosition = afterTables;
    const std::int64_t dataSectors = std::int64_t{g.totalSectors} - (g.dataPosition - g.bootSectorPosition) / std::max<std::int64_t>(bytesPerSector, 1);
    g.clusterCount = g.sectorsPerCluster == 0 ? 0 : std::max<std::int64_t>(0, dataSectors) / g.sectorsPerCluster;
}

}  // namespace

VolumeGeometry readVolumeGeometry(const BootSector& bootSector, unsigned labelBits, const FatTypes& types)
{
    const std::span<const std::uint8_t> block(bootSector.bytes);
    VolumeGeometry g;
    g.bootSectorPosition = bootSector.position;
    g.labelBits = labelBits;
    g.bytesPerSector = readU16(block, kBytesPerSectorOffset);
    g.sectorsPerCluster = block[kSectorsPerClusterOffset];
    g.reservedSectors = readU16(block, kReservedSectorsOffset);
    g.fatCount = block[kFatCountOffset];
    g.maxRootEntries = readU16(block, kMaxRootEntriesOffset);
    g.sectorsPerFat16 = readU16(block, kSectorsPerFatOffset);
    g.sectorsPerFat = g.sectorsPerFat16;
    const std::uint16_t total16 = readU16(block, kTotalSectors16Offset);
    g.totalSectors = total16 != 0 ? total16 : readU32(block, kTotalSectors32Offset);
    derivePositions(g);
    g.fatBits = typeOf(g, types);
    if (g.fatBits != 32) {
        return g;
    }
    g.sectorsPerFat = readU32(block, kSectorsPerFat32Offset);
    g.extendedFlags = readU16(block, kExtendedFlagsOffset);
    g.rootCluster = readU32(block, kRootClusterOffset);
    derivePositions(g);
    const unsigned active = g.extendedFlags & kActiveCopyMask;
    if ((g.extendedFlags & kMirroringOff) != 0 && active < g.fatCount) {
        g.tablePosition = g.fatPosition + std::int64_t{active} * g.sectorsPerFat * g.bytesPerSector;
    }
    if (g.rootCluster >= 2 && g.rootCluster < static_cast<std::uint32_t>(kFat32FirstReserved)) {
        g.rootPosition = clusterPosition(g, static_cast<std::int32_t>(g.rootCluster));
    }
    return g;
}

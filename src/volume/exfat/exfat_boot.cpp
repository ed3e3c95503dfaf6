// Decoding and checking the exFAT boot sector, and the boot region's checksum.
#include "volume/exfat/exfat_boot.h"

#include <algorithm>

#include "source/little_endian.h"

namespace {

// Decoding fills in the geometry and rejects nothing; an ordered list of rules then names the
// first field that breaks one. The region check stands apart and needs only the sector size: it
// sums the first eleven sectors and compares the result with every 4-byte value of the twelfth.
// Shifts that are out of range leave the sector and cluster sizes at 0, so a caller has to look
// for that before it divides by them or uses the derived positions.
constexpr std::size_t kMustBeZeroFrom = 11;
constexpr std::size_t kMustBeZeroTo = 64;
constexpr std::size_t kVolumeLengthOffset = 72;        // u64
constexpr std::size_t kFatOffsetOffset = 80;           // u32
constexpr std::size_t kFatLengthOffset = 84;           // u32
constexpr std::size_t kClusterHeapOffsetOffset = 88;   // u32
constexpr std::size_t kClusterCountOffset = 92;        // u32
constexpr std::size_t kRootClusterOffset = 96;         // u32
constexpr std::size_t kVolumeFlagsOffset = 106;        // u16
constexpr std::size_t kBytesPerSectorShiftOffset = 108;  // u8
constexpr std::size_t kSectorsPerClusterShiftOffset = 109;  // u8
constexpr std::size_t kFatCountOffset = 110;           // u8
constexpr std::size_t kPercentInUseOffset = 112;       // u8

constexpr std::uint16_t kActiveFatFlag = 0x0001;
constexpr unsigned kLargestClusterShift = 25;  // 32 MiB
// exFAT numbers clusters to 0xFFFFFFF5; a run numbers them as signed
// 32-bit values, which holds every volume of up to 2^31 clusters (1 TiB of
// the smallest clusters, 64 PiB of the largest).
constexpr std::uint32_t kMostClusters = 0x7FFFFFF0;

}  // namespace

// Reads at fixed offsets with no length check, so `b` has to reach at least byte 110, the FAT
// count.
ExfatGeometry readExfatGeometry(std::span<const std::uint8_t> b, std::int64_t position)
{
    ExfatGeometry g;
    g.bootSectorPosition = position;
    g.zerosWhereTheyMustBe = std::all_of(b.begin() + kMustBeZeroFrom, b.begin() + kMustBeZeroTo,
                                         [](std::uint8_t byte) { return byte == 0; });
    g.volumeLength = readU64(b, kVolumeLengthOffset);
    g.fatOffset = readU32(b, kFatOffsetOffset);
    g.fatLength = readU32(b, kFatLengthOffset);
    g.clusterHeapOffset = readU32(b, kClusterHeapOffsetOffset);
    g.clusterCount = readU32(b, kClusterCountOffset);
    g.rootCluster = readU32(b, kRootClusterOffset);
    g.volumeFlags = readU16(b, kVolumeFlagsOffset);
    g.bytesPerSectorShift = b[kBytesPerSectorShiftOffset];
    g.sectorsPerClusterShift = b[kSectorsPerClusterShiftOffset];
    g.fatCount = b[kFatCountOffset];
    // Both shifts are raw bytes, up to 255, and shifting a 64-bit value by 64 or more is
    // undefined, so they are bounded first. Shifts of 9 and 3 give 512-byte sectors and 4096-byte
    // clusters.
    if (g.bytesPerSectorShift <= 12 && g.bytesPerSectorShift + g.sectorsPerClusterShift <= kLargestClusterShift) {
        g.bytesPerSector = std::int64_t{1} << g.bytesPerSectorShift;
        g.bytesPerCluster = g.bytesPerSector << g.sectorsPerClusterShift;
    }
    // The second FAT is the active one where the flags say so, and there is one.
    const bool second = g.fatCount == 2 && (g.volumeFlags & kActiveFatFlag) != 0;
    // Widened before adding, as two 32-bit sector counts could wrap. With FAT offset 128, FAT
    // length 64 and 512-byte sectors, the second FAT starts (128 + 64) * 512 = 98304 bytes into
    // the volume. Where the sector size stayed 0, this is just `position`.
    g.fatPosition = position + (std::int64_t{g.fatOffset} + (second ? std::int64_t{g.fatLength} : 0)) * g.bytesPerSector;
    g.heapPosition = position + std::int64_t{g.clusterHeapOffset} * g.bytesPerSector;
    return g;
}

std::optional<BrokenExfatField> firstBrokenExfatField(const ExfatGeometry& g)
{
    const std::uint64_t length = g.volumeLength;
    const std::uint64_t fatsEnd = std::uint64_t{g.fatOffset} + std::uint64_t{g.fatLength} * g.fatCount;
    // Every rule is worked out before the first is looked at, so this shift must be defined even
    // for a bad field. A heap end that wraps because of it is never reported: the rule on the
    // cluster shift stands earlier in the list and fails first.
    const std::uint64_t sectorsPerCluster = std::uint64_t{1} << std::min<unsigned>(g.sectorsPerClusterShift, 63);
    const std::uint64_t heapEnd = std::uint64_t{g.clusterHeapOffset} + std::uint64_t{g.clusterCount} * sectorsPerCluster;
    // An entry takes 4 bytes, so 64 sectors of 512 bytes hold 8192. Cluster numbers start at 2,
    // which leaves room for 8190 clusters.
    const std::uint64_t fatEntries = g.bytesPerSector > 0 ? std::uint64_t{g.fatLength} * static_cast<std::uint64_t>(g.bytesPerSector) / 4 : 0;
    const struct {
        ExfatField field;
        std::uint64_t value;
        bool holds;
    } rules[] = {
        {ExfatField::mustBeZero, 0, g.zerosWhereTheyMustBe},
        {ExfatField::bytesPerSectorShift, g.bytesPerSectorShift, g.bytesPerSectorShift >= 9 && g.bytesPerSectorShift <= 12},
        {ExfatField::sectorsPerClusterShift, g.sectorsPerClusterShift,
         g.bytesPerSectorShift + g.sectorsPerClusterShift <= kLargestClusterShift},
        {ExfatField::fatCount, g.fatCount, g.fatCount == 1 || g.fatCount == 2},
        {ExfatField::fatOffset, g.fatOffset,
         g.fatOffset >= 2 * kBootRegionSectors && g.fatLength > 0 && fatsEnd <= length},
        {ExfatField::clusterHeapOffset, g.clusterHeapOffset, g.clusterHeapOffset >= fatsEnd && g.clusterHeapOffset <= length},
        {ExfatField::clusterCount, g.clusterCount,
         g.clusterCount > 0 && heapEnd <= length && std::uint64_t{g.clusterCount} + 2 <= fatEntries &&
             g.clusterCount <= kMostClusters},
        {ExfatField::rootCluster, g.rootCluster, g.rootCluster >= 2 && std::uint64_t{g.rootCluster} < std::uint64_t{g.clusterCount} + 2},
    };
    for (const auto& rule : rules) {
        if (!rule.holds) {
            return BrokenExfatField{rule.field, rule.value};
        }
    }
    return std::nullopt;
}

std::uint32_t bootRegionChecksum(std::span<const std::uint8_t> sectors)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        // These offsets count from the start of the span, so it must begin at the boot sector. A
        // skipped byte does not rotate the sum either.
        if (i == kVolumeFlagsOffset || i == kVolumeFlagsOffset + 1 || i == kPercentInUseOffset) {
            continue;
        }
        // Rotates the sum right by one bit, then adds the byte: 3 followed by a byte of 5 gives
        // 0x80000000 + 1 + 5 = 0x80000006.
        sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + sectors[i];
    }
    return sum;
}

bool bootRegionHoldsItsChecksum(std::span<const std::uint8_t> region, std::int64_t bytesPerSector)
{
    const auto sector = static_cast<std::size_t>(bytesPerSector);
    // Also catches the empty or short buffer of a failed read, and keeps the slices below within
    // the region.
    if (sector == 0 || region.size() < sector * kBootRegionSectors) {
        return false;
    }
    const std::uint32_t sum = bootRegionChecksum(region.first(sector * (kBootRegionSectors - 1)));
    const auto checksums = region.subspan(sector * (kBootRegionSectors - 1), sector);
    for (std::size_t at = 0; at + 4 <= checksums.size(); at += 4) {
        if (readU32(checksums, at) != sum) {
            return false;
        }
    }
    return true;
}

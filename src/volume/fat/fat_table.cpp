// Decoding the allocation table's entries, 12, 16 or 32 bits wide, and following chains.
#include "volume/fat/fat_table.h"

#include <algorithm>

#include "source/little_endian.h"
#include "volume/table_blocks.h"

namespace {

// FAT12 entries are 12 bits: 4096 cluster numbers, in 6144 bytes.
constexpr std::int32_t kFat12Entries = 4096;
constexpr std::int32_t kFat12FirstReserved = 0xFF0;
constexpr std::int32_t kFat12BadMark = 0xFF7;
constexpr std::int32_t kFat12EndMark = 0xFFF;

constexpr std::int32_t kFat16Entries = 0x10000;
constexpr std::int32_t kFat16FirstReserved = 0xFFF0;
constexpr std::int32_t kFat16BadMark = 0xFFF7;
constexpr std::int32_t kFat16EndMark = 0xFFFF;

constexpr std::int64_t kFat32Entries = 0x10000000;
constexpr std::int32_t kFat32BadMark = 0x0FFFFFF7;
constexpr std::int32_t kFat32EndMark = 0x0FFFFFFF;

}  // namespace

FatTable fat12Table()
{
    FatTable table;
    table.bytes.assign(static_cast<std::size_t>(kFat12Entries) * 3 / 2, 0);
    table.entryBits = 12;
    table.clusterLimit = kFat12Entries;
    table.firstReserved = kFat12FirstReserved;
    table.badMark = kFat12BadMark;
    table.endMark = kFat12EndMark;
    table.rootCluster = 0;
    table.bytesToLoad = static_cast<std::int64_t>(table.bytes.size());
    return table;
}

namespace {

// The cluster numbers below `limit` that a volume of `clusterCount` data
// clusters has: the clusters past its last one lie in whatever follows the
// volume in the image (the next partition), and no chain, first cluster or
// deleted run may reach them. A boot sector without a total bounds nothing.
std::int32_t volumeClusterLimit(std::int64_t clusterCount, std::int64_t limit)
{
    return static_cast<std::int32_t>(clusterCount > 0 ? std::clamp<std::int64_t>(clusterCount + 2, 2, limit) : limit);
}

}  // namespace

FatTable fatTableFor(unsigned bits, std::int64_t clusterCount, std::int64_t tableBytes, std::uint32_t rootCluster)
{
    if (bits == 12) {
        FatTable table = fat12Table();
        table.clusterLimit = volumeClusterLimit(clusterCount, kFat12Entries);
        table.firstReserved = std::min(kFat12FirstReserved, table.clusterLimit);
        return table;
    }
    FatTable table;
    table.entryBits = bits;
    if (bits == 16) {
        table.bytes.assign(static_cast<std::size_t>(kFat16Entries) * 2, 0);
        table.clusterLimit = volumeClusterLimit(clusterCount, kFat16Entries);
        table.firstReserved = std::min(kFat16FirstReserved, table.clusterLimit);
        table.badMark = kFat16BadMark;
        table.endMark = kFat16EndMark;
        table.bytesToLoad = static_cast<std::int64_t>(table.bytes.size());
        return table;
    }
    // One entry for each cluster the volume has, as far as the table holds
    // them; a boot sector without a total gets every entry its table holds.
    const std::int64_t tableEntries = std::max<std::int64_t>(std::min(kFat32Entries, tableBytes / 4), 2);
    table.clusterLimit = volumeClusterLimit(clusterCount, tableEntries);
    table.firstReserved = std::min(kFat32FirstReserved, table.clusterLimit);
    table.badMark = kFat32BadMark;
    table.endMark = kFat32EndMark;
    table.rootCluster = fat32Entry(rootCluster);
    table.bytesToLoad = std::int64_t{table.clusterLimit} * 4;
    return table;
}

std::int32_t nextCluster(const FatTable& table, std::int32_t cluster)
{
    if (cluster < 0 || cluster >= table.clusterLimit) {
        return table.endMark;
    }
    const auto index = static_cast<std::size_t>(cluster);
    const std::size_t at = index * table.entryBits / 8;
    if (table.blocks) {
        // Only FAT32's are read so: 32-bit entries.
        const auto offset = static_cast<std::int64_t>(at);
        return offset + 4 > table.blocks->size() ? 0 : fat32Entry(table.blocks->u32At(offset));
    }
    if (at + table.entryBits / 8 + (table.entryBits == 12 ? 1 : 0) > table.bytes.size()) {
        return 0;  // an entry the image did not give: free
    }
    if (table.entryBits == 32) {
        return fat32Entry(readU32(table.bytes, at));
    }
    const std::int32_t packed = readU16(table.bytes, at);
    if (table.entryBits == 16) {
        return packed;
    }
    // Two 12-bit entries share three bytes: the entry of cluster n starts at byte 3n/2.
    const bool odd = (cluster & 1) != 0;
    return odd ? packed >> 4      // odd clusters keep the high 12 bits
               : packed & 0xFFF;  // even clusters keep the low 12 bits
}

bool isFreeCluster(const FatTable& table, std::int32_t cluster)
{
    return nextCluster(table, cluster) == 0;
}

std::int32_t firstClusterOn(const FatTable& table, std::int32_t low, std::uint16_t high)
{
    if (table.entryBits != 32) {
        return low;
    }
    return fat32Entry(static_cast<std::uint32_t>(high) << 16 | static_cast<std::uint32_t>(low));
}

bool isDataCluster(const FatTable& table, std::int32_t cluster)
{
    return cluster >= 2 && cluster < table.badMark && cluster < table.clusterLimit;
}

bool chainContinuesAt(const FatTable& table, std::int32_t cluster, const VisitedClusters& visited)
{
    return isDataCluster(table, cluster) && !visited.test(cluster);
}

ChainStretch nextChainStretch(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited)
{
    ChainStretch run{cluster, 0, cluster};
    for (;;) {
        visited.set(cluster);
        ++run.clusters;
        run.next = nextCluster(table, cluster);
        if (run.clusters >= most || run.next != cluster + 1 || !chainContinuesAt(table, run.next, visited)) {
            return run;
        }
        cluster = run.next;
    }
}

bool isFolderStart(const FatTable& table, std::int32_t cluster)
{
    return cluster >= 2 && cluster < table.firstReserved && nextCluster(table, cluster) != 0;
}

FolderChainStep folderChainStep(const FatTable& table, std::int32_t cluster, const ClusterSet& readAsFolder)
{
    const std::int32_t next = nextCluster(table, cluster);
    if (next >= table.badMark) {
        return {FolderChainStep::Kind::end, 0};
    }
    if (!isDataCluster(table, next) || isFreeCluster(table, next) || readAsFolder.test(next)) {
        return {FolderChainStep::Kind::broken, 0};
    }
    return {FolderChainStep::Kind::next, next};
}

bool freeRunGoesOnAt(const FatTable& table, std::int32_t cluster, const ClusterSet& readAsFolder)
{
    return cluster < table.firstReserved && isFreeCluster(table, cluster) && !readAsFolder.test(cluster);
}

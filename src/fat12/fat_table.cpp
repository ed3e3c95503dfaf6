// Decoding the allocation table's packed 12-bit entries, and following chains.
#include "fat12/fat_table.h"

#include "fat12/little_endian.h"

namespace {

// FAT12 entries are 12 bits: 4096 cluster numbers, in 6144 bytes.
constexpr std::int32_t kFat12Clusters = 4096;
constexpr std::int32_t kFat12FirstReserved = 0xFF0;
constexpr std::int32_t kFat12BadMark = 0xFF7;
constexpr std::int32_t kFat12EndMark = 0xFFF;

}  // namespace

FatTable fat12Table()
{
    FatTable table;
    table.bytes.assign(static_cast<std::size_t>(kFat12Clusters) * 3 / 2, 0);
    table.entryBits = 12;
    table.clusterLimit = kFat12Clusters;
    table.firstReserved = kFat12FirstReserved;
    table.badMark = kFat12BadMark;
    table.endMark = kFat12EndMark;
    table.rootCluster = 0;
    return table;
}

std::int32_t nextCluster(const FatTable& table, std::int32_t cluster)
{
    if (cluster < 0 || cluster >= table.clusterLimit) {
        return table.endMark;
    }
    // Two entries share three bytes: the entry of cluster n starts at byte
    // 3n/2. Only 12-bit tables are made (fat12Table).
    const auto at = static_cast<std::size_t>(cluster) * table.entryBits / 8;
    if (at + 2 > table.bytes.size()) {
        return table.endMark;
    }
    const std::int32_t packed = readU16(table.bytes, at);
    const bool odd = (cluster & 1) != 0;
    return odd ? packed >> 4      // odd clusters keep the high 12 bits
               : packed & 0xFFF;  // even clusters keep the low 12 bits
}

bool isDataCluster(const FatTable& table, std::int32_t cluster)
{
    return cluster >= 2 && cluster < table.badMark;
}

bool chainContinuesAt(const FatTable& table, std::int32_t cluster, const VisitedClusters& visited)
{
    return isDataCluster(table, cluster) && !visited.test(cluster);
}

ClusterRun nextClusterRun(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited)
{
    ClusterRun run{cluster, 0, cluster};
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

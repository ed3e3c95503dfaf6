// Decoding the allocation table's packed 12-bit entries, and following chains.
#include "fat12/fat_table.h"


#include "fat12/little_endian.h"

std::int32_t nextCluster(const FatTable& table, std::int32_t cluster)
{
    if (cluster < 0 || cluster >= kClusterNumberLimit) {
        return kEndOfChainMark;
    }
    // Two entries share three bytes: the entry of cluster n starts at byte 3n/2.
    const std::int32_t packed = readU16(table.bytes, static_cast<std::size_t>(cluster) * 3 / 2);
    const bool odd = (cluster & 1) != 0;
    return odd ? packed >> 4      // odd clusters keep the high 12 bits
               : packed & 0xFFF;  // even clusters keep the low 12 bits
}

bool chainContinuesAt(std::int32_t cluster, const VisitedClusters& visited)
{
    return isDataCluster(cluster) && !visited.test(static_cast<std::size_t>(cluster));
}

ClusterRun nextClusterRun(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited)
{
    ClusterRun run{cluster, 0, cluster};
    for (;;) {
        visited.set(static_cast<std::size_t>(cluster));
        ++run.clusters;
        run.next = nextCluster(table, cluster);
        if (run.clusters >= most || run.next != cluster + 1 || !chainContinuesAt(run.next, visited)) {
            return run;
        }
        cluster = run.next;
    }
}

// Following an entry's chain to the runs of clusters that hold its data.
#include "volume/fat/entry_data.h"

#include <algorithm>

std::vector<ClusterRun> chainRuns(const FatTable& table, std::int64_t bytesPerCluster, std::int32_t firstCluster,
                                  std::uint64_t size)
{
    const auto clusterBytes = static_cast<std::uint64_t>(bytesPerCluster);
    std::vector<ClusterRun> runs;
    // One set serves the whole chain, so a link back into an earlier stretch ends the loop instead
    // of repeating clusters.
    VisitedClusters visited(table.clusterLimit);
    std::uint64_t covered = 0;
    std::int32_t cluster = firstCluster;
    while (covered < size && chainContinuesAt(table, cluster, visited)) {
        const std::uint64_t owed = size - covered;
        // Rounds up, since a partly filled last cluster still counts whole: 5000 bytes owed at
        // 2048 a cluster make 3 clusters.
        const auto clustersOwed = static_cast<std::int64_t>((owed + clusterBytes - 1) / clusterBytes);
        const ChainStretch stretch = nextChainStretch(table, cluster, clustersOwed, visited);
        // Only the last run is trimmed: those 3 clusters hold 6144 bytes, but 5000 are recorded.
        const std::uint64_t bytes = std::min(owed, static_cast<std::uint64_t>(stretch.clusters) * clusterBytes);
        runs.push_back({stretch.first, stretch.clusters, bytes});
        covered += bytes;
        cluster = stretch.next;
    }
    return runs;
}

// Where a live entry's data lie: its chain in the table, as cluster runs.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/entry.h"
#include "volume/fat/fat_table.h"

// The entry's cluster chain from `firstCluster`, in runs of consecutive
// clusters, cut to `size` bytes. A damaged chain (a link below 2, a
// bad-cluster or end mark too early, a loop back to a cluster already
// visited) ends the runs short of the size.
std::vector<ClusterRun> chainRuns(const FatTable& table, std::int64_t bytesPerCluster, std::int32_t firstCluster,
                                  std::uint64_t size);

// A FAT table as a stream reads it: its chains, its free clusters, and a
// folder's first cluster, which begins with "." and "..".
#pragma once

#include <memory>

#include "source/stream/cluster_links.h"
#include "volume/fat/fat_table.h"

// `table` must outlive what this returns.
std::unique_ptr<const ClusterLinks> fatClusterLinks(const FatTable& table);

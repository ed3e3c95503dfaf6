// exFAT's allocation structures: the FAT, whose 32-bit entries chain the
// clusters of a fragmented file, and the allocation bitmap, a bit a
// cluster, which alone says which clusters are in use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "volume/cluster_set.h"

// What a FAT entry says of the cluster after this one.
inline constexpr std::uint32_t kExfatBadMark = 0xFFFFFFF7;
inline constexpr std::uint32_t kExfatFirstEndMark = 0xFFFFFFF8;

class TableBlocks;

struct ExfatTable {
    std::vector<std::uint8_t> fat;  // the active FAT's bytes as far as the image gave them
    // A large FAT of an image read at positions is read from here as the
    // walk needs it, and `fat` stays empty.
    std::shared_ptr<TableBlocks> fatBlocks;
    std::vector<std::uint8_t> bitmap;
    std::int32_t clusterLimit = 2;  // data clusters are numbered from 2 up to this
    bool bitmapFound = false;
};

// The entry of `cluster` as stored: 0 for one the image did not give.
std::uint32_t exfatNext(const ExfatTable& table, std::int32_t cluster);

// Whether the cluster is a data cluster of the volume.
inline bool isExfatCluster(const ExfatTable& table, std::int64_t cluster)
{
    return cluster >= 2 && cluster < table.clusterLimit;
}

// Whether the bitmap marks the cluster in use. Without a bitmap, every
// cluster is taken for in use: nothing can be said free.
bool exfatClusterInUse(const ExfatTable& table, std::int32_t cluster);

// A chain's next cluster after `cluster`, for a chain that has visited
// `visited`: the next data cluster, or nothing where an end mark ends it
// (`damaged` false) or anything else does (`damaged` true: a bad mark, a
// link outside the volume, a loop).
struct ExfatLink {
    std::int32_t next = 0;  // 0: the chain ends here
    bool damaged = false;
};
ExfatLink exfatLinkAfter(const ExfatTable& table, std::int32_t cluster, const ClusterSet& visited);

// Where each data cluster of a stream belongs: the table lies before the
// data and names every chain, so each cluster in use has
// its chain and its place in it before its bytes arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "source/stream/cluster_links.h"

// A cluster's chain (numbered from 0 in the order the map found the chains)
// and its index in it; chain -1 for a cluster that no chain holds.
struct ChainPlace {
    std::int32_t chain = -1;
    std::int64_t index = 0;
};

class ChainMap {
public:
    // One pass over the table to find which clusters other ones link to, one
    // along each chain from its head: a cluster nothing links to, whose own
    // entry is a link or an end mark. A chain that joins one already mapped
    // stops there (the cluster keeps its first chain), and a loop that no
    // head leads into is a chain from its lowest cluster.
    explicit ChainMap(const ClusterLinks& table);

    ChainPlace placeOf(std::int32_t cluster) const;
    std::int32_t chains() const { return chains_; }

private:
    // Consecutive clusters at consecutive indexes of one chain.
    struct Segment {
        std::int32_t first = 0;
        std::int32_t count = 0;
        std::int32_t chain = 0;
        std::int64_t index = 0;  // of `first`
    };
    void follow(const ClusterLinks& table, std::int32_t head, std::vector<bool>& mapped);

    std::vector<Segment> segments_;  // by first cluster
    std::int32_t chains_ = 0;
};

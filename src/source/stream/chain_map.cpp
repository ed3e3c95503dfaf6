// Mapping a table's chains onto its clusters.
#include "source/stream/chain_map.h"

#include <algorithm>


// Turns the table into runs of consecutive clusters, sorted by first cluster, so that a look-up is
// a binary search. The constructor marks the clusters that are linked to, follows chains from
// their heads, then takes the loops left over. The chains share one set of mapped marks, so no two
// segments overlap.
ChainMap::ChainMap(const ClusterLinks& table)
{
    const std::int32_t end = table.entriesGiven();
    std::vector<bool> linkedTo(static_cast<std::size_t>(std::max(end, 0)));
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        const std::int32_t next = table.next(cluster);
        if (table.isLink(next) && next < end) {
            linkedTo[static_cast<std::size_t>(next)] = true;
        }
    }
    std::vector<bool> mapped(linkedTo.size());
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        if (!linkedTo[static_cast<std::size_t>(cluster)] && table.inUse(cluster)) {
            follow(table, cluster, mapped);
        }
    }
    // This pass must come after the heads': before it, a chain's middle would pass for a loop.
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        if (linkedTo[static_cast<std::size_t>(cluster)] && !mapped[static_cast<std::size_t>(cluster)]) {
            follow(table, cluster, mapped);  // a loop: no cluster of it is a head
        }
    }
    // Sorted only now, as follow() extends the segment added last.
    std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
}

void ChainMap::follow(const ClusterLinks& table, std::int32_t head, std::vector<bool>& mapped)
{
    const std::int32_t chain = chains_++;
    const auto end = static_cast<std::int32_t>(mapped.size());
    std::int64_t index = 0;
    // The mapped test also ends a chain that links back into itself.
    for (std::int32_t cluster = head; table.isLink(cluster) && cluster < end &&
                                      !mapped[static_cast<std::size_t>(cluster)];
         cluster = table.next(cluster), ++index) {
        mapped[static_cast<std::size_t>(cluster)] = true;
        Segment* last = segments_.empty() ? nullptr : &segments_.back();
        // A chain 5, 6, 9 becomes two segments: first 5, count 2, index 0, and first 9, count 1,
        // index 2.
        if (last != nullptr && last->chain == chain && last->first + last->count == cluster) {
            ++last->count;
        } else {
            segments_.push_back({cluster, 1, chain, index});
        }
    }
}

ChainPlace ChainMap::placeOf(std::int32_t cluster) const
{
    auto after = std::upper_bound(segments_.begin(), segments_.end(), cluster,
                                  [](std::int32_t c, const Segment& s) { return c < s.first; });
    if (after == segments_.begin()) {
        return {};
    }
    // Only the last segment starting at or before the cluster can hold it: with 5 and 6 in one, 6
    // gets index 1, and 7 lies past its end.
    const Segment& s = *std::prev(after);
    if (cluster >= s.first + s.count) {
        return {};
    }
    return {s.chain, s.index + (cluster - s.first)};
}

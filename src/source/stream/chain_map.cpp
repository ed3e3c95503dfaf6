// Mapping a table's chains onto its clusters.
#include "source/stream/chain_map.h"

#include <algorithm>

namespace {

// The clusters the table has an entry for that the image gave: past them
// every cluster reads as free, so a table that claims 2 TB costs its bytes.
std::int32_t entriesGiven(const FatTable& table)
{
    const std::int64_t bytes = std::min(static_cast<std::int64_t>(table.bytes.size()), table.bytesGiven);
    const auto given = (bytes * 8 + table.entryBits - 1) / table.entryBits;
    return static_cast<std::int32_t>(std::min<std::int64_t>(table.clusterLimit, given));
}

bool isInUse(const FatTable& table, std::int32_t cluster)
{
    const std::int32_t next = nextCluster(table, cluster);
    return next != 0 && next != table.badMark;
}

}  // namespace

ChainMap::ChainMap(const FatTable& table)
{
    const std::int32_t end = entriesGiven(table);
    std::vector<bool> linkedTo(static_cast<std::size_t>(std::max(end, 0)));
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        const std::int32_t next = nextCluster(table, cluster);
        if (isDataCluster(table, next) && next < end) {
            linkedTo[static_cast<std::size_t>(next)] = true;
        }
    }
    std::vector<bool> mapped(linkedTo.size());
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        if (!linkedTo[static_cast<std::size_t>(cluster)] && isInUse(table, cluster)) {
            follow(table, cluster, mapped);
        }
    }
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        if (linkedTo[static_cast<std::size_t>(cluster)] && !mapped[static_cast<std::size_t>(cluster)]) {
            follow(table, cluster, mapped);  // a loop: no cluster of it is a head
        }
    }
    std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
}

void ChainMap::follow(const FatTable& table, std::int32_t head, std::vector<bool>& mapped)
{
    const std::int32_t chain = chains_++;
    const auto end = static_cast<std::int32_t>(mapped.size());
    std::int64_t index = 0;
    for (std::int32_t cluster = head; isDataCluster(table, cluster) && cluster < end &&
                                      !mapped[static_cast<std::size_t>(cluster)];
         cluster = nextCluster(table, cluster), ++index) {
        mapped[static_cast<std::size_t>(cluster)] = true;
        Segment* last = segments_.empty() ? nullptr : &segments_.back();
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
    const Segment& s = *std::prev(after);
    if (cluster >= s.first + s.count) {
        return {};
    }
    return {s.chain, s.index + (cluster - s.first)};
}

// The stream's questions of a FAT table, answered by the table's own rules.
#include "volume/fat/fat_links.h"

#include <algorithm>

#include "volume/fat/directory_entry.h"

namespace {

class FatLinks final : public ClusterLinks {
public:
    explicit FatLinks(const FatTable& table) : table_(table) {}

    // The same upper bound isDataCluster applies: a FAT12 volume of 100 data clusters has limit
    // 102, well below its bad mark 0xFF7.
    std::int32_t linkLimit() const override { return std::min(table_.badMark, table_.clusterLimit); }
    std::int32_t dataLimit() const override { return table_.firstReserved; }
    std::int32_t entriesGiven() const override
    {
        const std::int64_t bytes = std::min(static_cast<std::int64_t>(table_.bytes.size()), table_.bytesGiven);
        // Rounds up, so an entry only partly given counts: 4 bytes of a 12-bit table are 32 bits,
        // which give 3 entries.
        const auto given = (bytes * 8 + table_.entryBits - 1) / table_.entryBits;
        return static_cast<std::int32_t>(std::min<std::int64_t>(table_.clusterLimit, given));
    }
    std::int32_t next(std::int32_t cluster) const override { return nextCluster(table_, cluster); }
    bool inUse(std::int32_t cluster) const override
    {
        // End marks count as in use, and so does a number outside the table, which reads as the
        // end mark.
        const std::int32_t link = nextCluster(table_, cluster);
        return link != 0 && link != table_.badMark;
    }
    bool isFree(std::int32_t cluster) const override { return isFreeCluster(table_, cluster); }
    bool beginsAFolder(std::span<const std::uint8_t> clusterStart) const override
    {
        return beginsWithDotEntries(clusterStart);
    }

private:
    // Not a copy, so the answers follow the table as it is filled.
    const FatTable& table_;
};

}  // namespace

std::unique_ptr<const ClusterLinks> fatClusterLinks(const FatTable& table)
{
    return std::make_unique<FatLinks>(table);
}

// Reading exFAT's FAT entries and its allocation bitmap.
#include "volume/exfat/exfat_table.h"

#include "source/little_endian.h"
#include "volume/table_blocks.h"

// Follows FAT chains one link at a time and looks clusters up in the allocation bitmap; a cluster
// outside the FAT reads as 0, which callers take as no next cluster.
std::uint32_t exfatNext(const ExfatTable& table, std::int32_t cluster)
{
    const auto at = static_cast<std::size_t>(cluster) * 4;
    if (table.fatBlocks) {
        const auto offset = static_cast<std::int64_t>(at);
        return cluster < 0 || offset + 4 > table.fatBlocks->size() ? 0 : table.fatBlocks->u32At(offset);
    }
    if (cluster < 0 || at + 4 > table.fat.size()) {
        return 0;
    }
    return readU32(table.fat, at);
}

bool exfatClusterInUse(const ExfatTable& table, std::int32_t cluster)
{
    if (!table.bitmapFound) {
        return true;
    }
    // Bit 0 stands for cluster 2, so cluster 13 is bit 3 of byte 1. What the bitmap does not cover
    // counts as in use.
    const auto bit = static_cast<std::size_t>(cluster - 2);
    if (cluster < 2 || bit / 8 >= table.bitmap.size()) {
        return true;
    }
    return (table.bitmap[bit / 8] >> (bit % 8) & 1) != 0;
}

ExfatLink exfatLinkAfter(const ExfatTable& table, std::int32_t cluster, const ClusterSet& visited)
{
    const std::uint32_t next = exfatNext(table, cluster);
    // Tested before the range check, which would otherwise call a normal end damage.
    if (next >= kExfatFirstEndMark) {
        return {};
    }
    if (!isExfatCluster(table, next) || visited.test(static_cast<std::int32_t>(next))) {
        return {0, true};
    }
    return {static_cast<std::int32_t>(next), false};
}

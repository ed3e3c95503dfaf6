// The in-memory copy of the allocation table, what its entries mean on this
// volume, and the cluster-chain rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "volume/cluster_set.h"

class TableBlocks;

// The table's bytes as the image holds them, and the volume's own numbers
// for reading them: every rule about entries and cluster numbers asks here,
// so that no other place assumes a width.
struct FatTable {
    // The table's bytes from its start: room for an entry of every cluster
    // number it has, zero (free) where the image gave nothing. A FAT32
    // table grows as it is read, so that a boot sector's claim costs no
    // memory the image does not back.
    std::vector<std::uint8_t> bytes;
    std::int64_t bytesToLoad = 0;  // what the loader reads into `bytes`, at most
    // How far into `bytes` the image gave anything: past it every entry is
    // zero. A FAT32 table that the boot sector claims huge costs, beyond
    // that, no look at its entries.
    std::int64_t bytesGiven = 0;
    // A large FAT32 table of an image read at positions is read as the walk
    // needs it, from here, and `bytes` stays empty.
    std::shared_ptr<TableBlocks> blocks;
    unsigned entryBits = 12;
    std::int32_t clusterLimit = 0;       // numbers 0 to clusterLimit - 1 have an entry
    std::int32_t firstReserved = 0;      // no data cluster has a number from here on
    std::int32_t badMark = 0;            // a bad cluster; from here on no link is data
    std::int32_t endMark = 0;            // what a number without an entry reads as
    std::int32_t rootCluster = 0;        // the root's first cluster; 0: the root is a fixed area
};

// FAT32's entries hold 28 bits of a cluster number; the top 4 bits of the
// 32 are reserved, kept as they are by whatever writes the entry, and
// mean nothing to a reader. Every 32-bit cluster number of FAT32 is read
// through this one mask: the table's entries, the root's first cluster, an
// entry's two halves, the table's first entry.
inline constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
inline constexpr std::int32_t kFat32FirstReserved = 0x0FFFFFF0;  // no data cluster from here on

inline std::int32_t fat32Entry(std::uint32_t stored)
{
    return static_cast<std::int32_t>(stored & kFat32EntryMask);
}

// An empty (all free) table of the width a FAT12 volume has: 12-bit
// entries, packed three bytes to two, cluster numbers 0 to 4095, data
// clusters below 0xFF0, 0xFF7 for a bad cluster, 0xFF8 to 0xFFF ending a
// chain, and a root of its own fixed area.
FatTable fat12Table();

// An empty table for a volume read as `bits` wide (12, 16 or 32), whose
// boot sector gives `clusterCount` data clusters, `tableBytes` bytes a
// table and, for FAT32, the root's first cluster. FAT16: 16-bit entries,
// data clusters below 0xFFF0, 0xFFF7 bad, 0xFFF8 on the end of a chain.
// FAT32: 28 bits of 32 (the top 4 ignored), one entry for each cluster the
// volume has, 0x0FFFFFF7 bad, 0x0FFFFFF8 on the end.
FatTable fatTableFor(unsigned bits, std::int64_t clusterCount, std::int64_t tableBytes, std::uint32_t rootCluster);

// The entry of `cluster`. Clusters without one read as an end-of-chain mark.
std::int32_t nextCluster(const FatTable& table, std::int32_t cluster);

// Whether the table marks the cluster free.
bool isFreeCluster(const FatTable& table, std::int32_t cluster);

// An entry's first cluster as this table numbers it, from the low half an
// entry always holds and, on FAT32, its high half (28 bits in all).
std::int32_t firstClusterOn(const FatTable& table, std::int32_t low, std::uint16_t high);

// Clusters that can hold file data: 0 and 1 are reserved, and from the bad
// mark on an entry marks a bad cluster or ends a chain.
bool isDataCluster(const FatTable& table, std::int32_t cluster);

// The clusters one chain has visited: a damaged table can lead a chain back
// to a cluster it has been through, and such a chain never meets an end mark.
using VisitedClusters = ClusterSet;

// Whether a chain goes on at `cluster`: a data cluster it has not visited.
bool chainContinuesAt(const FatTable& table, std::int32_t cluster, const VisitedClusters& visited);

// A stretch of a chain whose clusters follow one another in the image, so
// that it can be read in one go.
struct ChainStretch {
    std::int32_t first = 0;
    std::int64_t clusters = 0;
    std::int32_t next = 0;  // the successor of the run's last cluster
};

// The run of the chain from `cluster` (where the chain continues) on, at
// most `most` clusters long: it grows while each successor is the very next
// cluster and the chain continues there. Marks its clusters visited.
ChainStretch nextChainStretch(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited);

// Whether a folder entry's first cluster can start a folder: a data cluster
// that the table marks in use, as every live folder's clusters are.
bool isFolderStart(const FatTable& table, std::int32_t cluster);

// Where a folder's chain goes after `cluster`. A folder has no size to fall
// short of: an end mark (any from the bad mark up, the bad mark itself
// included) ends it; a link to a reserved cluster, to a free one (no live
// folder's cluster is free), or back into any folder read already, is damage.
struct FolderChainStep {
    enum class Kind { next, end, broken };
    Kind kind = Kind::end;
    std::int32_t cluster = 0;  // for next
};
FolderChainStep folderChainStep(const FatTable& table, std::int32_t cluster, const ClusterSet& readAsFolder);

// Whether a deleted folder's run of free clusters goes on at `cluster`, as
// far as the table tells: nothing says where a deleted folder ended but a
// cluster in use, the volume's end, or one read as a folder's already.
bool freeRunGoesOnAt(const FatTable& table, std::int32_t cluster, const ClusterSet& readAsFolder);

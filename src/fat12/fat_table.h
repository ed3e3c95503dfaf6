// The in-memory copy of the allocation table and the cluster-chain rules.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

// FAT12 entries are 12 bits, so cluster numbers run from 0 to 4095 and the
// whole table, packed three bytes to two entries, fits in 6144 bytes.
inline constexpr std::int32_t kClusterNumberLimit = 4096;
inline constexpr std::size_t kFatTableBytes = kClusterNumberLimit * 3 / 2;

inline constexpr std::int32_t kEndOfChainMark = 0xFFF;
// No data cluster of FAT12 has a number from here on.
inline constexpr std::int32_t kFirstReservedCluster = 0xFF0;
inline constexpr std::int32_t kBadClusterMark = 0xFF7;

// The table's bytes as the image holds them, and how wide one entry is
// there: 12 bits on every volume this tool reads.
struct FatTable {
    std::array<std::uint8_t, kFatTableBytes> bytes{};  // zero: every entry free
    unsigned entryBits = 12;
};

// The 12-bit table entry of `cluster`, 0 to 4095. Clusters outside 0 to 4095
// have no entry and read as an end-of-chain mark.
std::int32_t nextCluster(const FatTable& table, std::int32_t cluster);

// Clusters that can hold file data: 0 and 1 are reserved, 0xFF7 marks a bad
// cluster and 0xFF8 to 0xFFF end a chain.
constexpr bool isDataCluster(std::int32_t cluster)
{
    return cluster >= 2 && cluster < kBadClusterMark;
}

// The clusters one chain has visited: a damaged table can lead a chain back
// to a cluster it has been through, and such a chain never meets an end mark.
using VisitedClusters = std::bitset<kClusterNumberLimit>;

// Whether a chain goes on at `cluster`: a data cluster it has not visited.
bool chainContinuesAt(std::int32_t cluster, const VisitedClusters& visited);

// A stretch of a chain whose clusters follow one another in the image, so
// that it can be read in one go.
struct ClusterRun {
    std::int32_t first = 0;
    std::int64_t clusters = 0;
    std::int32_t next = 0;  // the successor of the run's last cluster
};

// The run of the chain from `cluster` (where the chain continues) on, at
// most `most` clusters long: it grows while each successor is the very next
// cluster and the chain continues there. Marks its clusters visited.
ClusterRun nextClusterRun(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited);

// Following an entry's chain to the stretches of the image that hold its data.
#include "volume/fat/entry_data.h"

#include <algorithm>

std::vector<ChainPiece> chainPieces(const VolumeGeometry& g, const FatTable& table, const DirectoryEntry& entry)
{
    const auto clusterBytes = static_cast<std::uint64_t>(g.bytesPerCluster);
    std::vector<ChainPiece> pieces;
    VisitedClusters visited(table);
    std::uint64_t covered = 0;
    std::int32_t cluster = entry.firstCluster;
    while (covered < entry.fileSize && chainContinuesAt(table, cluster, visited)) {
        const std::uint64_t owed = entry.fileSize - covered;
        const auto clustersOwed = static_cast<std::int64_t>((owed + clusterBytes - 1) / clusterBytes);
        const ClusterRun run = nextClusterRun(table, cluster, clustersOwed, visited);
        const std::uint64_t bytes = std::min(owed, static_cast<std::uint64_t>(run.clusters) * clusterBytes);
        pieces.push_back({clusterPosition(g, run.first), bytes});
        covered += bytes;
        cluster = run.next;
    }
    return pieces;
}

std::uint64_t reachableBytes(ImageState& state, const std::vector<ChainPiece>& pieces)
{
    std::uint64_t reachable = 0;
    for (const ChainPiece& piece : pieces) {
        const std::uint64_t there = state.source.bytesThere(piece.position, piece.bytes);
        reachable += there;
        if (there < piece.bytes) {
            break;  // the image ends inside this piece
        }
    }
    return reachable;
}

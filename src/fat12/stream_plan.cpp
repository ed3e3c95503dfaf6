// Narrowing a stream's kept copy to what the table load and the walk read.
#include "fat12/stream_plan.h"

#include <algorithm>

#include "fat12/extract.h"
#include "fat12/table_load.h"
#include "fat12/directory_slots.h"

void keepForTableAndWalk(ImageState& state)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    stream->keepOnly({{g.fatPosition, g.fatPosition + fatTableBytesLoaded(g)}, {g.rootPosition, kEndOfImage}});
}

namespace {

// The clusters that a walk into the folders may read, before the folders
// are known: up to the last one the table marks in use or links to.
ByteRange clustersInUse(const ImageState& state)
{
    std::int32_t last = 1;
    for (std::int32_t cluster = 2; cluster < kClusterNumberLimit; ++cluster) {
        const std::int32_t next = nextCluster(state.fatTable, cluster);
        if (next != 0) {
            last = std::max(last, isDataCluster(next) ? std::max(cluster, next) : cluster);
        }
    }
    const VolumeGeometry& g = state.geometry;
    return {g.dataPosition, clusterPosition(g, last + 1)};
}

}  // namespace

void keepForWalk(ImageState& state, bool intoFolders)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    ByteRanges wanted{{g.rootPosition, g.dataPosition}};
    if (intoFolders) {
        wanted.push_back(clustersInUse(state));
    }
    visitRootSlots(state, [&](SlotKind kind, const DirectoryEntry& entry, std::int64_t) {
        if (kind != SlotKind::file) {
            return;
        }
        for (const ChainPiece& piece : chainPieces(g, state.fatTable, entry)) {
            wanted.push_back({piece.position, piece.position + static_cast<std::int64_t>(piece.bytes)});
        }
    });
    stream->keepOnly(wanted);
}

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, bool intoFolders)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state, intoFolders);
    return losses;
}

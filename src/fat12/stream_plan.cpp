// Narrowing a stream's kept copy to what the table load and the walk read.
#include "fat12/stream_plan.h"

#include <algorithm>

#include "fat12/deep_stack.h"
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
    stream->keepOnly({{g.fatPosition, g.fatPosition + fatTableBytesLoaded(g, state.fatTable)}, {g.rootPosition, kEndOfImage}});
}

namespace {

// The clusters that a walk into the folders may read, before the folders
// are known: up to the last one the table marks in use or links to.
ByteRange clustersInUse(const ImageState& state)
{
    std::int32_t last = 1;
    const FatTable& table = state.fatTable;
    for (std::int32_t cluster = 2; cluster < table.clusterLimit; ++cluster) {
        const std::int32_t next = nextCluster(table, cluster);
        if (next != 0) {
            last = std::max(last, isDataCluster(table, next) ? std::max(cluster, next) : cluster);
        }
    }
    const VolumeGeometry& g = state.geometry;
    return {g.dataPosition, clusterPosition(g, last + 1)};
}

void wantChainOf(const ImageState& state, const DirectoryEntry& entry, ByteRanges& wanted)
{
    for (const ChainPiece& piece : chainPieces(state.geometry, state.fatTable, entry)) {
        wanted.push_back({piece.position, piece.position + static_cast<std::int64_t>(piece.bytes)});
    }
}

// The files of the folder and of every folder below it that the walk will
// enter, by the walk's own rules; the folders' clusters are marked in
// `readAsFolder` as they are read.
// A folder is entered where the walk meets its slot, as the walk does, so
// that the clusters read as folders' are marked in the walk's own order.
void wantTheFilesBelow(ImageState& state, std::int32_t folder, VisitedClusters& readAsFolder, ByteRanges& wanted)
{
    makeRoomForALevel();
    visitFolderSlots(state, folder, readAsFolder, [&](SlotKind kind, const DirectoryEntry& entry, std::int64_t) {
        const std::int32_t first = entry.firstCluster;
        if (kind == SlotKind::file) {
            wantChainOf(state, entry, wanted);
        } else if (kind == SlotKind::subdirectory && isFolderStart(state.fatTable, first) &&
                   !readAsFolder.test(first)) {
            wantTheFilesBelow(state, first, readAsFolder, wanted);
        }
    });
}

// Once the tree is known: its folders' clusters and its files' chains.
ByteRanges theTree(ImageState& state, const std::vector<std::int32_t>& rootFolders)
{
    const VolumeGeometry& g = state.geometry;
    ByteRanges wanted;
    VisitedClusters readAsFolder(state.fatTable);
    for (const std::int32_t folder : rootFolders) {
        if (isFolderStart(state.fatTable, folder) && !readAsFolder.test(folder)) {
            wantTheFilesBelow(state, folder, readAsFolder, wanted);
        }
    }
    for (std::int32_t cluster = 2; cluster < state.fatTable.clusterLimit; ++cluster) {
        if (readAsFolder.test(cluster)) {
            wanted.push_back({clusterPosition(g, cluster), clusterPosition(g, cluster + 1)});
        }
    }
    return wanted;
}

}  // namespace

void keepForWalk(ImageState& state, bool intoFolders, bool deletedToo)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    if (deletedToo) {
        // Every cluster the table can number, free ones included.
        stream->keepOnly({{g.rootPosition, clusterPosition(g, state.fatTable.clusterLimit)}});
        return;
    }
    ByteRanges wanted{{g.rootPosition, g.dataPosition}};
    if (intoFolders) {
        wanted.push_back(clustersInUse(state));
    }
    std::vector<std::int32_t> rootFolders;
    visitRootSlots(state, [&](SlotKind kind, const DirectoryEntry& entry, std::int64_t) {
        if (kind == SlotKind::file) {
            wantChainOf(state, entry, wanted);
        } else if (kind == SlotKind::subdirectory) {
            rootFolders.push_back(entry.firstCluster);
        }
    });
    stream->keepOnly(wanted);
    if (intoFolders) {
        // The folders are read once now, while everything in use is kept;
        // then only what the walk still needs is.
        ByteRanges tree;
        // It nests as the walk does, and so runs where the walk runs.
        runWithADeepStack([&] { tree = theTree(state, rootFolders); });
        wanted.erase(wanted.begin() + 1);  // the clusters in use
        wanted.insert(wanted.end(), tree.begin(), tree.end());
        stream->keepOnly(wanted);
    }
}

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, bool intoFolders, bool deletedToo)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state, intoFolders, deletedToo);
    return losses;
}

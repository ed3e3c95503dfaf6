// Narrowing a stream's kept copy to what the table load and the walk read.
#include "fat12/stream_plan.h"

#include "fat12/extract.h"
#include "fat12/table_load.h"
#include "fat12/root_walk.h"

void keepForTableAndWalk(ImageState& state)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    stream->keepOnly({{g.fatPosition, g.fatPosition + fatTableBytesLoaded(g)}, {g.rootPosition, kEndOfImage}});
}

void keepForWalk(ImageState& state)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    ByteRanges wanted{{g.rootPosition, g.dataPosition}};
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

std::vector<Loss> loadFatTableForTheWalk(ImageState& state)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state);
    return losses;
}

// Narrowing a stream's kept bytes to what the table load and the walk read.
#include "fat12/stream_plan.h"

#include <algorithm>

#include "fat12/table_load.h"

void keepForTableAndWalk(ImageState& state)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    const std::int64_t tableBytes = fatTableBytesLoaded(g, tableForTheVolume(g));
    stream->keepOnly({{std::min(g.rootPosition, g.dataPosition), kEndOfImage}},
                     {{g.tablePosition, g.tablePosition + tableBytes}});
}

void keepForWalk(ImageState& state, const WalkOptions& walk, std::optional<int> copiesInto)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    PlacementOptions placing{g.dataPosition, g.bytesPerCluster, state.fatTable.rootCluster, walk.undelete,
                             copiesInto.value_or(-1)};
    stream->startPlacing(state.fatTable, placing);
    // A fixed root's area is all that stays kept before the data area.
    stream->keepOnly({{std::min(g.rootPosition, g.dataPosition), g.dataPosition}});
}

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk, std::optional<int> copiesInto)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state, walk, copiesInto);
    return losses;
}

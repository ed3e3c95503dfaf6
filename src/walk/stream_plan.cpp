// What a stream keeps around the table's load, and where its clusters go after.
#include "walk/stream_plan.h"

#include <algorithm>

#include "volume/fat/fat_links.h"
#include "volume/fat/table_load.h"

namespace {

// A walk of the root alone, read first, for the first clusters of its files.
class RootFiles final : public TreeConsumer {
public:
    void folderNames(std::set<std::string>) override {}
    std::string outputName(const TreeEntry& entry) override { return entry.name; }
    void file(const TreeEntry& entry, const std::string&) override { firstClusters.push_back(entry.slot.firstCluster); }
    bool enter(const TreeEntry&, const std::string&, const std::string&) override { return false; }
    void leave(const TreeEntry&) override {}
    void passOver(const TreeEntry&, const std::string&) override {}
    void lost(const Loss&) override {}
    void endOfRoot() override {}

    std::vector<std::int32_t> firstClusters;
};

void placeForTheWalk(ImageState& state, StreamSource* stream, const WalkOptions& walk, std::optional<int> copiesInto)
{
    const VolumeGeometry& g = state.geometry;
    PlacementOptions placing{g.dataPosition, g.bytesPerCluster, state.fatTable.rootCluster, walk.undelete,
                             copiesInto.value_or(-1)};
    stream->startPlacing(fatClusterLinks(state.fatTable), placing);
    // A fixed root's area is all that stays kept before the data area.
    stream->keepOnly(std::min(g.rootPosition, g.dataPosition), g.dataPosition, g.dataPosition);
    if (copiesInto && !walk.recursive) {
        // The root's walk names the only chains to be copied: no other one
        // is to wait on disk for an entry that the walk never reads.
        RootFiles root;
        walkTree(state, {false, walk.longNames, false}, root);
        stream->placement()->placeOnlyChainsOf(root.firstClusters);
    }
}

}  // namespace

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk, std::optional<int> copiesInto)
{
    StreamSource* stream = state.source.stream();
    const VolumeGeometry& g = state.geometry;
    if (stream != nullptr) {
        stream->keepOnly(std::min(g.rootPosition, g.dataPosition), kEndOfImage, g.tablePosition);
    }
    std::vector<Loss> losses = loadFatTable(state);
    if (stream != nullptr) {
        placeForTheWalk(state, stream, walk, copiesInto);
    }
    return losses;
}

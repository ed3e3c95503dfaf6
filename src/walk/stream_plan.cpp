// What a stream keeps around the table's load, and where its clusters go after.
#include "walk/stream_plan.h"

namespace {

// A walk of the root alone, read first, for the first clusters of its files.
class RootFiles final : public TreeConsumer {
public:
    void folderName(std::string) override {}
    std::string outputName(const VolumeEntry& entry) override { return entry.name; }
    void file(const VolumeEntry& entry, const std::string&) override { firstClusters.push_back(entry.firstCluster); }
    bool enter(const VolumeEntry&, const std::string&, const std::string&) override { return false; }
    void leave(const VolumeEntry&) override {}
    void passOver(const VolumeEntry&, const std::string&) override {}
    void lost(const Loss&) override {}
    void endOfRoot() override {}

    std::vector<std::int32_t> firstClusters;
};

}  // namespace

void keepForTheTable(Volume& volume)
{
    if (StreamSource* stream = volume.image().stream()) {
        const StreamLayout layout = volume.streamLayout();
        stream->keepOnly(layout.metadataFrom, kEndOfImage, layout.tablePosition);
    }
}

void placeTheStream(Volume& volume, const WalkOptions& walk, std::optional<int> copiesInto)
{
    StreamSource* stream = volume.image().stream();
    if (stream == nullptr) {
        return;
    }
    const StreamLayout layout = volume.streamLayout();
    const PlacementOptions placing{layout.dataPosition, layout.bytesPerCluster, layout.rootCluster, walk.undelete,
                                   copiesInto.value_or(-1), walk.recursive};
    stream->startPlacing(volume.clusterLinks(), placing);
    // A fixed root's area is all that stays kept before the data area.
    stream->keepOnly(layout.metadataFrom, layout.dataPosition, layout.dataPosition);
    if (copiesInto && !walk.recursive) {
        // The root's walk names the only chains to be copied: no other one
        // is to wait on disk for an entry that the walk never reads.
        RootFiles root;
        walkTree(volume, {false, walk.longNames, false}, root);
        stream->placement()->placeOnlyChainsOf(root.firstClusters);
    }
}

// Narrowing a stream's kept copy to what the table load and the walk read.
#include "fat12/stream_plan.h"

#include <algorithm>

#include "fat12/table_load.h"
#include "fat12/tree_walk.h"

void keepForTableAndWalk(ImageState& state)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    const std::int64_t tableBytes = fatTableBytesLoaded(g, tableForTheVolume(g));
    stream->keepOnly({{g.tablePosition, g.tablePosition + tableBytes}, {std::min(g.rootPosition, g.dataPosition), kEndOfImage}});
}

namespace {

// The walk's reader that reads no data: it collects the stretches of the
// image that the files it meets reach, by the walk's own rules.
class Planner final : public TreeConsumer {
public:
    explicit Planner(std::vector<ByteRange>& reads) : reads_(reads) {}

    void folderNames(std::set<std::string>) override {}
    std::string outputName(const TreeEntry& entry) override { return entry.name; }
    void file(const TreeEntry& entry, const std::string&) override
    {
        for (const ChainPiece& piece : entry.data.pieces) {
            reads_.push_back({piece.position, piece.position + static_cast<std::int64_t>(piece.bytes)});
        }
    }
    bool enter(const TreeEntry&, const std::string&, const std::string&) override { return true; }
    void leave(const TreeEntry&) override {}
    void passOver(const TreeEntry&, const std::string&) override {}
    void lost(const Loss&) override {}
    void endOfRoot() override {}

private:
    std::vector<ByteRange>& reads_;  // the copies the extraction will make, in its order
};

}  // namespace

void keepForWalk(ImageState& state, const WalkOptions& walk, bool filesCopied)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    if (walk.undelete) {
        // Every cluster the table can number, free ones included.
        stream->keepOnly({{std::min(g.rootPosition, g.dataPosition), clusterPosition(g, state.fatTable.clusterLimit)}});
        return;
    }
    // A fixed root's area; FAT32's root is a chain, kept as a folder's clusters.
    // The walk is read once now, as the extraction will read it, while
    // everything from the root on is kept: the folders lie in clusters in
    // use, so it reads no further than the last of those, but a file may
    // start in any cluster, free ones too, and the stream's steps read past
    // it. Then only what the extraction will read is kept, and each file's
    // bytes only until it is copied.
    ByteRanges folders{{std::min(g.rootPosition, g.dataPosition), g.dataPosition}};
    std::vector<ByteRange> copies;
    Planner planner(copies);
    for (const std::int32_t cluster : walkTree(state, {walk.recursive, walk.longNames, false}, planner)) {
        folders.push_back({clusterPosition(g, cluster), clusterPosition(g, cluster + 1)});
    }
    if (!filesCopied) {
        stream->keepOnly(folders);  // a listing reads the folders alone
        return;
    }
    ByteRanges wanted = folders;
    wanted.insert(wanted.end(), copies.begin(), copies.end());
    stream->keepOnly(wanted);
    stream->countReads(copies, folders);
}

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk, bool filesCopied)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state, walk, filesCopied);
    return losses;
}

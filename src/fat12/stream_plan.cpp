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


// Which of the two ways to keep a stream's bytes for an extraction costs
// less on this volume. Letting a copy take all it copied, and reading a
// second reader's bytes back from the file that took them, keeps only what
// arrives before the walk reaches it: nothing where the files come in the
// walk's order, even where a folder lies after the files of folders walked
// before it (a camera's 101CANON, a tree that mcopy -s wrote); but every
// free or bad cluster that passes stays kept until the walk ends, since an
// entry read later may still name it. Reading the walk first keeps
// everything up to the last folder for that while, and then only what the
// files reach. So the first way, for a walk of the whole tree, unless the
// free and bad clusters below the last cluster in use would not fit in
// memory, or are more than a quarter of the clusters in use (a card whose
// photos were mostly deleted). A walk of the root alone copies none of the
// folders' files, whose clusters the first way would keep as they pass.
bool copiesMayLetGoOfAll(const ImageState& state)
{
    const FatTable& table = state.fatTable;
    std::int64_t idle = 0;    // free or bad, below the last cluster in use
    std::int64_t inUse = 0;
    std::int64_t idleRun = 0;  // since the last cluster in use
    // Past the entries the image gave, every cluster reads as free, and none
    // is in use: a table that claims 2 TB of a small image costs only its bytes.
    const auto given = static_cast<std::int64_t>(table.bytes.size()) * 8 / table.entryBits;
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(table.clusterLimit, given));
    for (std::int32_t cluster = 2; cluster < end; ++cluster) {
        const std::int32_t next = nextCluster(table, cluster);
        if (next == 0 || next == table.badMark) {
            ++idleRun;
            continue;
        }
        ++inUse;
        idle += idleRun;
        idleRun = 0;
    }
    const std::int64_t idleBytes = idle * state.geometry.bytesPerCluster;
    return idleBytes <= kKeptMemorySlots * kKeptWindowBytes && idle * 4 <= inUse;
}

}  // namespace

void keepForWalk(ImageState& state, const WalkOptions& walk, std::optional<int> copiesInto)
{
    StreamSource* stream = state.source.stream();
    if (stream == nullptr) {
        return;
    }
    const VolumeGeometry& g = state.geometry;
    const std::int64_t dataFrom = std::min(g.rootPosition, g.dataPosition);
    if (walk.undelete) {
        // Every cluster the table can number, free ones included, since the
        // deleted files and folders lie in free ones; a copy lets go of what
        // it copied, read back from its file where needed again.
        stream->keepOnly({{dataFrom, clusterPosition(g, state.fatTable.clusterLimit)}});
        if (copiesInto) {
            stream->readBackFrom(*copiesInto);
        }
        return;
    }
    if (copiesInto && walk.recursive && copiesMayLetGoOfAll(state)) {
        // Everything from the root on until a copy takes it: a file may
        // start in any cluster, free ones too, and be named by a folder that
        // lies further on.
        stream->keepOnly({{dataFrom, kEndOfImage}});
        stream->readBackFrom(*copiesInto);
        return;
    }
    // A fixed root's area; FAT32's root is a chain, kept as a folder's clusters.
    // The walk is read once now, as the extraction will read it, while
    // everything from the root on is kept: a file may start in any cluster,
    // free ones too, and the stream's steps read past it. Then only what the
    // extraction will read is kept, and each file's bytes only until it is
    // copied; a listing keeps the folders alone.
    ByteRanges folders{{dataFrom, g.dataPosition}};
    std::vector<ByteRange> copies;
    Planner planner(copies);
    for (const std::int32_t cluster : walkTree(state, {walk.recursive, walk.longNames, false}, planner)) {
        folders.push_back({clusterPosition(g, cluster), clusterPosition(g, cluster + 1)});
    }
    if (!copiesInto) {
        stream->keepOnly(folders);
        return;
    }
    ByteRanges wanted = folders;
    wanted.insert(wanted.end(), copies.begin(), copies.end());
    stream->keepOnly(wanted);
    stream->countReads(copies, folders);
}

std::vector<Loss> loadFatTableForTheWalk(ImageState& state, const WalkOptions& walk, std::optional<int> copiesInto)
{
    keepForTableAndWalk(state);
    std::vector<Loss> losses = loadFatTable(state);
    keepForWalk(state, walk, copiesInto);
    return losses;
}

// The walk: every entry of the root and of the folders it enters, in order.
#include "walk/tree_walk.h"

#include <functional>
#include <optional>
#include <utility>

#include "source/interruption.h"
#include "walk/deep_stack.h"

namespace {

struct Walk {
    Volume& volume;
    const WalkOptions& options;
    TreeConsumer& consumer;
    ClusterSet readAsFolder;  // every cluster read as a folder's
    std::vector<std::int32_t> folderClusters{};  // the same, and those judged by their entries, in the order read
    // The path of the folder being walked, from the root: one string for
    // the whole walk, grown and cut back as it goes down and up, since a
    // copy a level would cost memory by the square of the depth.
    std::string path{};
};

// A reading's entries handed to a function, its damage to the consumer
// under the folder's path.
class EntriesTo final : public EntrySink {
public:
    EntriesTo(Walk& walk, bool root, std::function<void(VolumeEntry&)> take)
        : walk_(walk), root_(root), take_(std::move(take))
    {
    }
    void entry(VolumeEntry& entry) override { take_(entry); }
    void lost(const Loss& loss) override
    {
        Loss inFolder = loss;
        inFolder.path = root_ ? "/" : walk_.path;
        walk_.consumer.lost(inFolder);
    }

private:
    Walk& walk_;
    bool root_;
    std::function<void(VolumeEntry&)> take_;
};

FolderReading readingOf(Walk& walk, FolderReading::Pass pass, bool root, bool deleted,
                        std::vector<std::int32_t>* clustersRead)
{
    return {pass, root, deleted, walk.options.recursive, walk.options.longNames, &walk.readAsFolder, clustersRead};
}

// The walk one level down, in the folder `name`, for the time it lives.
class LevelDown {
public:
    LevelDown(Walk& walk, const std::string& name) : walk_(walk), parentLength_(walk.path.size())
    {
        walk_.path = joinedPath(walk_.path, name);
    }
    ~LevelDown() { walk_.path.resize(parentLength_); }
    LevelDown(const LevelDown&) = delete;
    LevelDown& operator=(const LevelDown&) = delete;

private:
    Walk& walk_;
    std::size_t parentLength_;
};

void walkFolder(Walk& walk, const FolderPlace& place, bool root, bool deleted);

void enterFolder(Walk& walk, const VolumeEntry& entry)
{
    const std::string outputName = walk.consumer.outputName(entry);
    const FolderWay way = walk.volume.wayInto(entry, walk.folderClusters);
    std::optional<Loss::Kind> why = way.refused;
    if (!why && walk.readAsFolder.test(way.place.firstCluster)) {
        why = Loss::Kind::folderLeadsBack;
    }
    if (why) {
        Loss loss = Loss::ofFolder(*why, joinedPath(walk.path, outputName));
        loss.ofDeleted = entry.deleted;
        walk.consumer.lost(loss);
        return;
    }
    makeRoomForALevel();
    if (!walk.consumer.enter(entry, outputName, joinedPath(walk.path, outputName))) {
        return;
    }
    if (way.firstMarkedFree) {
        walk.consumer.lost(Loss::ofFolder(Loss::Kind::folderFirstMarkedFree, joinedPath(walk.path, outputName)));
    }
    {
        const LevelDown down(walk, outputName);
        walkFolder(walk, way.place, false, entry.deleted);
    }
    walk.consumer.leave(entry);
}

void handleEntry(Walk& walk, VolumeEntry& entry)
{
    if (entry.kind == VolumeEntry::Kind::file) {
        walk.consumer.file(entry, walk.path);
    } else if (walk.options.recursive) {
        enterFolder(walk, entry);
    } else if (!entry.deleted) {
        walk.consumer.passOver(entry, joinedPath(walk.path, entry.name));
    }
}

// The names the folder's entries come to by themselves, told the consumer.
// The look ahead leaves the marks as it found them: every cluster it read
// was unmarked before, or it would have stopped there.
void tellEntryNames(Walk& walk, const FolderPlace& place, bool root, bool deleted)
{
    std::vector<std::int32_t> looked;
    EntriesTo sink(walk, root, [&](VolumeEntry& entry) { walk.consumer.folderName(std::move(entry.name)); });
    walk.volume.visitFolder(place, readingOf(walk, FolderReading::Pass::names, root, deleted, &looked), sink);
    for (const std::int32_t cluster : looked) {
        walk.readAsFolder.reset(cluster);
    }
}

// A folder's three readings: the look ahead at its names, the live
// entries, and then the deleted ones, over exactly the clusters the live
// reading read (the root's own area, where it has one, again).
void walkFolder(Walk& walk, const FolderPlace& place, bool root, bool deleted)
{
    tellEntryNames(walk, place, root, deleted);
    FolderPlace again{FolderPlace::Kind::readBefore, 0, {}};
    EntriesTo live(walk, root, [&](VolumeEntry& entry) { handleEntry(walk, entry); });
    const FolderVisit visit =
        walk.volume.visitFolder(place, readingOf(walk, FolderReading::Pass::live, root, deleted, &again.clusters), live);
    walk.folderClusters.insert(walk.folderClusters.end(), again.clusters.begin(), again.clusters.end());
    if (visit.read == FolderRead::cutShort) {
        Loss loss = Loss::ofFolder(Loss::Kind::folderCutShort, root ? "/" : walk.path);
        loss.ofDeleted = deleted;
        walk.consumer.lost(loss);
    }
    if (walk.options.undelete && !interrupted()) {
        if (place.kind == FolderPlace::Kind::root) {
            again = place;
        }
        EntriesTo deletedOnes(walk, root, [&](VolumeEntry& entry) { handleEntry(walk, entry); });
        walk.volume.visitFolder(again, readingOf(walk, FolderReading::Pass::deleted, root, deleted, nullptr),
                                deletedOnes);
    }
    if (root && visit.endMet) {
        walk.consumer.endOfRoot();
    }
}

void walkRoot(Walk& walk)
{
    const FolderWay way = walk.volume.rootWay();
    if (way.refused) {
        walk.consumer.lost(Loss::ofFolder(*way.refused, "/"));
        return;
    }
    if (way.firstMarkedFree) {
        walk.consumer.lost(Loss::ofFolder(Loss::Kind::folderFirstMarkedFree, "/"));
    }
    walkFolder(walk, way.place, true, false);
}

}  // namespace

std::vector<std::int32_t> walkTree(Volume& volume, const WalkOptions& options, TreeConsumer& consumer)
{
    Walk walk{volume, options, consumer, ClusterSet(volume.clusters().numberLimit)};
    const std::function<void()> wholeWalk = [&] { walkRoot(walk); };
    if (options.recursive) {
        runWithADeepStack(wholeWalk);
    } else {
        wholeWalk();
    }
    return std::move(walk.folderClusters);
}

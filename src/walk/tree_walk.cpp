// The walk: every slot of the root and of the folders it enters, in order.
#include "walk/tree_walk.h"

#include <functional>
#include <optional>
#include <utility>

#include "walk/deep_stack.h"
#include "volume/fat/directory_slots.h"
#include "source/interruption.h"
#include "volume/fat/long_names.h"

namespace {

// A directory's slots, visited in order; how far its chain could be read.
using DirectorySlots = std::function<FolderRead(const SlotVisitor&)>;

struct Walk {
    ImageState& state;
    const WalkOptions& options;
    TreeConsumer& consumer;
    ClusterSet readAsFolder{state.fatTable};  // every cluster read as a folder's
    std::vector<std::int32_t> folderClusters{};  // the same, and those judged by their slots, in the order read
    // The path of the folder being walked, from the root: one string for
    // the whole walk, grown and cut back as it goes down and up, since a
    // copy a level would cost memory by the square of the depth.
    std::string path{};
};

// The entry of `slot` with its name as this run gives it.
TreeEntry entryOf(const Walk& walk, const DirectoryEntry& slot, const std::optional<std::string>& longName,
                  bool deleted)
{
    TreeEntry entry;
    entry.kind = (slot.attributes & kAttributeDirectory) != 0 ? TreeEntry::Kind::folder : TreeEntry::Kind::file;
    entry.slot = slot;
    entry.slot.firstCluster = firstClusterOn(walk.state.fatTable, slot.firstCluster, slot.firstClusterHigh);
    entry.deleted = deleted;
    if (!walk.options.longNames) {
        const NameBytes bytes = slot.nameBytes;
        entry.name = outputFileName(bytes);
        entry.numbered = [bytes](unsigned n) { return outputFileName(bytes, n); };
    } else {
        const std::string name = withoutDotNames(longName ? *longName : shortNameInItsCase(slot));
        entry.name = name;
        entry.numbered = [name](unsigned n) { return numberedName(name, n); };
    }
    return entry;
}

// A file's data: its chain, or for a deleted one its run of free clusters.
void findData(Walk& walk, TreeEntry& entry)
{
    if (entry.deleted) {
        entry.data = deletedData(walk.state, entry.slot);
        return;
    }
    entry.data.pieces = chainPieces(walk.state.geometry, walk.state.fatTable, entry.slot);
    for (const ChainPiece& piece : entry.data.pieces) {
        entry.data.bytes += piece.bytes;
    }
}

// Calls `named` for each file and folder of the directory with its long
// name, gathered from the slots before it.
void visitNamedEntries(const DirectorySlots& slots,
                       const std::function<void(const DirectoryEntry&, const std::optional<std::string>&)>& named,
                       const SlotVisitor& others = {})
{
    LongNameSlots longNames;
    slots([&](SlotKind kind, const DirectoryEntry& slot, std::int64_t position) {
        if (kind == SlotKind::file || kind == SlotKind::subdirectory) {
            named(slot, longNames.nameOf(slot));
            return;
        }
        longNames.take(slot);
        if (others) {
            others(kind, slot, position);
        }
    });
}

// The names the directory's files and folders come to by themselves.
std::set<std::string> entryNamesOf(const Walk& walk, const DirectorySlots& slots, bool deleted)
{
    std::set<std::string> names;
    visitNamedEntries(slots, [&](const DirectoryEntry& slot, const std::optional<std::string>& longName) {
        names.insert(entryOf(walk, slot, longName, deleted).name);
    });
    return names;
}

// A directory's three readings: the look ahead at its names, which marks
// nothing; the live pass, which marks its clusters read as a folder's; and
// the deleted pass, over exactly the clusters the live pass read.
struct DirectoryReadings {
    DirectorySlots lookAhead;
    DirectorySlots live;
    DirectorySlots again;
};

void walkDirectory(Walk& walk, bool root, bool deleted, const DirectoryReadings& readings);

std::optional<Loss::Kind> whyNotADeletedFolder(DeletedFolderStart start)
{
    switch (start) {
    case DeletedFolderStart::noFirstCluster:
        return Loss::Kind::deletedFolderNoFirstCluster;
    case DeletedFolderStart::pastTheEnd:
        return Loss::Kind::deletedFolderPastTheEnd;
    case DeletedFolderStart::inUse:
        return Loss::Kind::deletedFolderInUse;
    case DeletedFolderStart::noFolder:
        return Loss::Kind::deletedFolderGone;
    case DeletedFolderStart::folder:
        break;
    }
    return std::nullopt;
}

// A live folder whose first cluster the table marks free, though that
// cluster begins as the folder's own, with a "." entry naming it: read as
// that one cluster, which is all that can be known of it.
bool isMarkedFreeFolder(Walk& walk, const TreeEntry& entry)
{
    const std::int32_t first = entry.slot.firstCluster;
    if (entry.deleted || !isFreeDataCluster(walk.state, first)) {
        return false;
    }
    if (holdsItsOwnDotEntries(walk.state, first)) {
        return true;
    }
    // Its first slots were read to judge it, and every walk of this tree
    // reads them again: a stream keeps them with the folders' clusters.
    walk.folderClusters.push_back(first);
    return false;
}

// Why the walk cannot go into the folder, if it cannot.
std::optional<Loss::Kind> whyNotEntered(Walk& walk, const TreeEntry& entry, bool markedFree)
{
    const std::int32_t first = entry.slot.firstCluster;
    if (entry.deleted) {
        if (const auto why = whyNotADeletedFolder(deletedFolderStart(walk.state, first))) {
            return why;
        }
    } else if (!markedFree && !isFolderStart(walk.state.fatTable, first)) {
        return Loss::Kind::folderNoFirstCluster;
    }
    if (walk.readAsFolder.test(first)) {
        return Loss::Kind::folderLeadsBack;
    }
    return std::nullopt;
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

void walkFolder(Walk& walk, const TreeEntry& entry, bool markedFree);

void enterFolder(Walk& walk, const TreeEntry& entry)
{
    const std::string outputName = walk.consumer.outputName(entry);
    const bool markedFree = isMarkedFreeFolder(walk, entry);
    if (const auto why = whyNotEntered(walk, entry, markedFree)) {
        Loss loss = Loss::ofFolder(*why, joinedPath(walk.path, outputName));
        loss.ofDeleted = entry.deleted;
        walk.consumer.lost(loss);
        return;
    }
    makeRoomForALevel();
    if (!walk.consumer.enter(entry, outputName, joinedPath(walk.path, outputName))) {
        return;
    }
    if (markedFree) {
        walk.consumer.lost(Loss::ofFolder(Loss::Kind::folderFirstMarkedFree, joinedPath(walk.path, outputName)));
    }
    {
        const LevelDown down(walk, outputName);
        walkFolder(walk, entry, markedFree);
    }
    walk.consumer.leave(entry);
}

// Walks the directory of clusters that `source` names: its three readings
// over one source, the deleted pass over what the live pass read.
void walkClusters(Walk& walk, const DirectorySource& source, bool root, bool deleted)
{
    DirectorySource again{DirectorySource::Kind::readBefore, 0, {}};  // as the live pass found them
    const DirectoryReadings readings{
        [&](const SlotVisitor& visit) {
            // A look ahead leaves the marks as it found them: every cluster
            // it read was unmarked before, or it would have stopped there.
            std::vector<std::int32_t> looked;
            const FolderRead read = visitDirectorySlots(walk.state, source, walk.readAsFolder, visit, &looked);
            for (const std::int32_t cluster : looked) {
                walk.readAsFolder.reset(cluster);
            }
            return read;
        },
        [&](const SlotVisitor& visit) {
            const FolderRead read = visitDirectorySlots(walk.state, source, walk.readAsFolder, visit, &again.clusters);
            walk.folderClusters.insert(walk.folderClusters.end(), again.clusters.begin(), again.clusters.end());
            return read;
        },
        [&](const SlotVisitor& visit) { return visitDirectorySlots(walk.state, again, walk.readAsFolder, visit); },
    };
    walkDirectory(walk, root, deleted, readings);
}

// The folder the walk has just gone down into.
void walkFolder(Walk& walk, const TreeEntry& entry, bool markedFree)
{
    using Kind = DirectorySource::Kind;
    const Kind kind = entry.deleted ? Kind::freeRun : markedFree ? Kind::lone : Kind::chain;
    walkClusters(walk, {kind, entry.slot.firstCluster, {}}, false, entry.deleted);
}

void handleEntry(Walk& walk, TreeEntry& entry)
{
    if (entry.kind == TreeEntry::Kind::file) {
        findData(walk, entry);
        walk.consumer.file(entry, walk.path);
    } else if (walk.options.recursive) {
        enterFolder(walk, entry);
    } else if (!entry.deleted) {
        walk.consumer.passOver(entry, joinedPath(walk.path, entry.name));
    }
}

// The deleted entries of a directory, in slot order, once its live ones are
// done: a live file always keeps its own name.
void walkDeletedEntries(Walk& walk, const DirectorySlots& slots)
{
    LongNameSlots names;
    slots([&](SlotKind kind, const DirectoryEntry& slot, std::int64_t) {
        if (kind != SlotKind::deletedEntry) {
            names.take(slot);
            return;
        }
        const RestoredName restored = restoreDeletedName(slot, names.deletedNameOf(slot));
        DirectoryEntry named = slot;
        named.nameBytes = restored.nameBytes;
        TreeEntry entry = entryOf(walk, named, restored.longName, true);
        if (entry.kind == TreeEntry::Kind::folder && walk.options.recursive) {
            entry.slot.firstCluster = deletedFolderCluster(walk.state, entry.slot);
        }
        if (entry.kind == TreeEntry::Kind::file || walk.options.recursive) {
            handleEntry(walk, entry);
        }
    });
}

// What only the root's fixed area can meet: its own damage, and its end
// mark, which is said once the deleted entries are done too.
void handleRootSlot(Walk& walk, SlotKind kind, std::int64_t position, bool& endMet)
{
    switch (kind) {
    case SlotKind::imageEnded:
        walk.consumer.lost(Loss::of(Loss::Kind::rootCutShort));
        break;
    case SlotKind::imageEndedBefore:
        walk.consumer.lost(Loss::of(Loss::Kind::rootMissing));
        break;
    case SlotKind::unreadableSector:
        walk.consumer.lost(Loss::of(Loss::Kind::rootSectorUnreadable, position));
        break;
    case SlotKind::endOfDirectory:
        endMet = true;
        break;
    default:
        break;
    }
}

void walkDirectory(Walk& walk, bool root, bool deleted, const DirectoryReadings& readings)
{
    walk.consumer.folderNames(entryNamesOf(walk, readings.lookAhead, deleted));
    FolderRead read = FolderRead::whole;
    bool endMet = false;
    const DirectorySlots counted = [&](const SlotVisitor& visit) { return read = readings.live(visit); };
    visitNamedEntries(
        counted,
        [&](const DirectoryEntry& slot, const std::optional<std::string>& longName) {
            TreeEntry entry = entryOf(walk, slot, longName, deleted);
            handleEntry(walk, entry);
        },
        [&](SlotKind kind, const DirectoryEntry&, std::int64_t position) {
            if (root) {
                handleRootSlot(walk, kind, position, endMet);
            }
        });
    if (read == FolderRead::cutShort) {
        Loss loss = Loss::ofFolder(Loss::Kind::folderCutShort, root ? "/" : walk.path);
        loss.ofDeleted = deleted;
        walk.consumer.lost(loss);
    }
    if (walk.options.undelete && !interrupted()) {
        walkDeletedEntries(walk, readings.again);
    }
    if (endMet) {
        walk.consumer.endOfRoot();
    }
}

// A root that is a cluster chain (FAT32's): walked as a folder's is, with
// the same damage said, its path "/" in the report.
void walkRootChain(Walk& walk)
{
    const std::int32_t first = walk.state.fatTable.rootCluster;
    if (isFolderStart(walk.state.fatTable, first)) {
        walkClusters(walk, {DirectorySource::Kind::chain, first, {}}, true, false);
    } else if (isFreeDataCluster(walk.state, first)) {
        // The root has no "." entry to name it: the boot sector does.
        walk.consumer.lost(Loss::ofFolder(Loss::Kind::folderFirstMarkedFree, "/"));
        walkClusters(walk, {DirectorySource::Kind::lone, first, {}}, true, false);
    } else {
        walk.consumer.lost(Loss::ofFolder(Loss::Kind::folderNoFirstCluster, "/"));
    }
}

}  // namespace

std::vector<std::int32_t> walkTree(ImageState& state, const WalkOptions& options, TreeConsumer& consumer)
{
    Walk walk{state, options, consumer};
    const DirectorySlots slots = [&](const SlotVisitor& visit) {
        return visitDirectorySlots(state, DirectorySource{}, walk.readAsFolder, visit);
    };
    const bool chainedRoot = state.fatTable.rootCluster != 0;
    const std::function<void()> wholeWalk = [&] {
        if (chainedRoot) {
            walkRootChain(walk);
        } else {
            walkDirectory(walk, true, false, {slots, slots, slots});
        }
    };
    if (options.recursive) {
        runWithADeepStack(wholeWalk);
    } else {
        wholeWalk();
    }
    return std::move(walk.folderClusters);
}

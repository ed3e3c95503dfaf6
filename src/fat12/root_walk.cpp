// The walk: every slot of the root and of the folders it enters, in order.
#include "fat12/root_walk.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "fat12/deep_stack.h"
#include "fat12/deleted_entries.h"
#include "fat12/directory_slots.h"
#include "fat12/extract.h"
#include "fat12/interruption.h"
#include "fat12/long_names.h"
#include "fat12/open_folders.h"
#include "fat12/output_file.h"

namespace {

// A directory's slots, visited in order; how far its chain could be read.
using DirectorySlots = std::function<FolderRead(const SlotVisitor&)>;

struct Walk {
    ImageState& state;
    WalkReport& report;
    const WalkOptions& options;
    OpenFolders output;  // unused when listing
    std::set<FileIdentity> identities{};  // every file the run wrote, in any folder
    VisitedClusters readAsFolder{state.fatTable};  // every cluster read as a folder's
    // The path of the folder being walked, from the root: one string for
    // the whole walk, grown and cut back as it goes down and up, since a
    // copy a level would cost memory by the square of the depth.
    std::string path{};
};

// A folder being walked: always the deepest one the walk is in.
struct Folder {
    RunFiles files;
    bool root = false;
    bool deleted = false;  // a deleted folder: everything in it is deleted too
};

std::string joined(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "/" + name;
}

// The path of `name` in the folder being walked.
std::string pathOf(const Walk& walk, const std::string& name)
{
    return joined(walk.path, name);
}

// Where the files of the folder being walked go: -1 when listing.
int folderFd(Walk& walk)
{
    return walk.options.list ? -1 : walk.output.current();
}

// An entry's own name as this run gives it, and its numbered forms.
struct EntryName {
    std::string name;
    NumberedName numbered;
};

EntryName nameOf(const Walk& walk, const DirectoryEntry& entry, const std::optional<std::string>& longName)
{
    if (!walk.options.longNames) {
        const NameBytes bytes = entry.nameBytes;
        return {outputFileName(bytes), [bytes](unsigned n) { return outputFileName(bytes, n); }};
    }
    const std::string name = withoutDotNames(longName ? *longName : shortNameInItsCase(entry));
    return {name, [name](unsigned n) { return numberedName(name, n); }};
}

// Calls `named` for each file and folder of the directory with its name:
// the long names are gathered from the slots before each entry.
void visitNamedEntries(const Walk& walk, const DirectorySlots& slots,
                       const std::function<void(SlotKind, const DirectoryEntry&, const EntryName&)>& named,
                       const SlotVisitor& others = {})
{
    LongNameSlots longNames;
    slots([&](SlotKind kind, const DirectoryEntry& entry, std::int64_t position) {
        if (kind == SlotKind::file || kind == SlotKind::subdirectory) {
            const std::optional<std::string> longName = longNames.nameOf(entry);
            named(kind, entry, nameOf(walk, entry, longName));
            return;
        }
        longNames.take(entry);
        if (others) {
            others(kind, entry, position);
        }
    });
}

// The names the directory's files and folders come to by themselves: a
// numbered name for another entry must not take one.
std::set<std::string> entryNamesOf(const Walk& walk, const DirectorySlots& slots)
{
    std::set<std::string> names;
    visitNamedEntries(walk, slots, [&](SlotKind, const DirectoryEntry&, const EntryName& name) {
        names.insert(name.name);
    });
    return names;
}

EntryLine listed(const std::string& path, const DirectoryEntry& entry)
{
    return {path, entry.fileSize, entry.writeTime, entry.writeDate};
}

// A directory's three readings: the look ahead at its names, which marks
// nothing; the live pass, which marks its clusters read as a folder's; and
// the deleted pass, over exactly the clusters the live pass read.
struct DirectoryReadings {
    DirectorySlots lookAhead;
    DirectorySlots live;
    DirectorySlots again;
};

void walkDirectory(Walk& walk, Folder& folder, const DirectoryReadings& readings);

DeletedShortfall::Why whyShort(DeletedData::Stop stop)
{
    switch (stop) {
    case DeletedData::Stop::noFirstCluster:
        return DeletedShortfall::Why::noFirstCluster;
    case DeletedData::Stop::firstInUse:
        return DeletedShortfall::Why::firstInUse;
    case DeletedData::Stop::firstPastTheEnd:
        return DeletedShortfall::Why::firstPastTheEnd;
    case DeletedData::Stop::inUse:
        return DeletedShortfall::Why::inUse;
    case DeletedData::Stop::none:
    case DeletedData::Stop::pastTheEnd:
        break;
    }
    return DeletedShortfall::Why::pastTheEnd;
}

// A deleted file: its data from consecutive free clusters, its shortfall
// said, and nothing of it counted against the run.
void handleDeletedFile(Walk& walk, Folder& folder, const DirectoryEntry& entry, const EntryName& name)
{
    const std::string outputName = freeOutputName(folderFd(walk), name.name, name.numbered, folder.files);
    const std::string path = pathOf(walk, outputName);
    const DeletedData data = deletedData(walk.state, entry);
    const bool nothing = data.stop == DeletedData::Stop::noFirstCluster || data.stop == DeletedData::Stop::firstInUse ||
                         data.stop == DeletedData::Stop::firstPastTheEnd;
    if (walk.options.list) {
        if (!nothing) {
            folder.files.names.insert(outputName);  // as the extraction would take it: only with a file
        }
        EntryLine line = listed(path, entry);
        line.deleted = true;
        walk.report.fileListed(line, data.bytes);
        return;
    }
    walk.report.deletedFileStarting(pathOf(walk, name.name), entry.fileSize, path);
    const DeletedShortfall shortfall{whyShort(data.stop), path, data.cluster, data.bytes, entry.fileSize};
    if (nothing) {
        walk.report.deletedFileShort(shortfall);
        return;
    }
    const FileTarget target{folderFd(walk), outputName, pathOf(walk, name.name), path};
    const auto file = writeFromPieces(walk.state, entry, data.pieces, target, folder.files, walk.report, false);
    if (file && file->complete && data.stop != DeletedData::Stop::none) {
        walk.report.deletedFileShort(shortfall);
    }
}

void handleFile(Walk& walk, Folder& folder, const DirectoryEntry& entry, const EntryName& name)
{
    if (folder.deleted) {
        handleDeletedFile(walk, folder, entry, name);
        return;
    }
    const std::string outputName = freeOutputName(folderFd(walk), name.name, name.numbered, folder.files);
    if (walk.options.list) {
        folder.files.names.insert(outputName);  // as the extraction would take it
        walk.report.fileListed(listed(pathOf(walk, outputName), entry), reachableBytes(walk.state, entry));
        return;
    }
    const FileTarget target{folderFd(walk), outputName, pathOf(walk, name.name), pathOf(walk, outputName)};
    extractFile(walk.state, entry, target, folder.files, walk.report);
}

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

// The walk one level down, in the folder `name`, for the time it lives:
// the path grows by the name, and the output folder (when writing) is the
// folder's own.
class LevelDown {
public:
    LevelDown(Walk& walk, const std::string& name, int fd) : walk_(walk), parentLength_(walk.path.size())
    {
        walk_.path = joined(walk_.path, name);
        if (!walk_.options.list) {
            walk_.output.enter(name, fd);
        }
    }
    ~LevelDown()
    {
        walk_.path.resize(parentLength_);
        if (!walk_.options.list) {
            walk_.output.leave();
        }
    }
    LevelDown(const LevelDown&) = delete;
    LevelDown& operator=(const LevelDown&) = delete;

private:
    Walk& walk_;
    std::size_t parentLength_;
};

void walkFolder(Walk& walk, const DirectoryEntry& entry, bool deleted);

void enterFolder(Walk& walk, Folder& parent, const DirectoryEntry& entry, const EntryName& name, bool deleted)
{
    const std::string outputName = freeOutputName(folderFd(walk), name.name, name.numbered, parent.files);
    const std::int32_t first = entry.firstCluster;
    const auto lose = [&](Loss::Kind kind, Refusal refusal = {}) {
        Loss loss = Loss::ofFolder(kind, pathOf(walk, outputName), refusal);
        loss.counted = !deleted;
        walk.report.lost(loss);
    };
    if (deleted) {
        if (const auto why = whyNotADeletedFolder(deletedFolderStart(walk.state, first))) {
            lose(*why);
            return;
        }
    } else if (!isFolderStart(walk.state.fatTable, first)) {
        lose(Loss::Kind::folderNoFirstCluster);
        return;
    }
    if (walk.readAsFolder.test(first)) {
        lose(Loss::Kind::folderLeadsBack);
        return;
    }
    makeRoomForALevel();
    {
        // Gone before the walk goes down: a copy of the path a level would
        // cost memory by the square of the depth.
        EntryLine line = listed(pathOf(walk, outputName), entry);
        line.deleted = deleted;
        walk.report.folderEntered(line);
    }
    int fd = -1;
    if (!walk.options.list) {
        const OutputFolder made = openOutputFolder(folderFd(walk), outputName);
        if (made.fd < 0) {
            lose(Loss::Kind::folderNotCreated, made.refusal);
            return;
        }
        fd = made.fd;
    }
    parent.files.names.insert(outputName);
    const LevelDown down(walk, outputName, fd);
    walkFolder(walk, entry, deleted);
}

// The folder the walk has just gone down into, and its date once
// everything in it is written.
void walkFolder(Walk& walk, const DirectoryEntry& entry, bool deleted)
{
    const std::int32_t first = entry.firstCluster;
    Folder folder{RunFiles(walk.identities), false, deleted};
    const auto visitSlots = deleted ? visitDeletedFolderSlots : visitFolderSlots;
    std::vector<std::int32_t> clusters;  // as the live pass found them
    const DirectoryReadings readings{
        [&](const SlotVisitor& visit) {
            // A look ahead leaves the marks as it found them: every cluster
            // it read was unmarked before, or it would have stopped there.
            std::vector<std::int32_t> looked;
            const FolderRead read = visitSlots(walk.state, first, walk.readAsFolder, visit, &looked);
            for (const std::int32_t cluster : looked) {
                walk.readAsFolder.reset(cluster);
            }
            return read;
        },
        [&](const SlotVisitor& visit) { return visitSlots(walk.state, first, walk.readAsFolder, visit, &clusters); },
        [&](const SlotVisitor& visit) { return visitSlotsOfClusters(walk.state, clusters, visit); },
    };
    walkDirectory(walk, folder, readings);
    if (const int fd = folderFd(walk); fd >= 0 && !interrupted()) {
        keepWriteTime(fd, entry);  // after everything inside it was written; a part never looks whole
    }
}

void handleFolder(Walk& walk, Folder& folder, const DirectoryEntry& entry, const EntryName& name)
{
    if (!walk.options.recursive) {
        if (!folder.deleted) {
            walk.report.folderNotEntered(listed(pathOf(walk, name.name), entry));
        }
        return;
    }
    enterFolder(walk, folder, entry, name, folder.deleted);
}

// The deleted entries of a directory, in slot order, once its live ones are
// done: a live file always keeps its own name.
void walkDeletedEntries(Walk& walk, Folder& folder, const DirectorySlots& slots)
{
    DeletedNameSlots names;
    slots([&](SlotKind, const DirectoryEntry& entry, std::int64_t) {
        const bool deletedEntry = isDeletedSlot(entry) && !isLongNameSlot(entry) &&
                                  (entry.attributes & kAttributeVolumeLabel) == 0;
        if (!deletedEntry) {
            names.take(entry);
            return;
        }
        const DeletedNameSlots::Restored restored = names.restore(entry);
        DirectoryEntry named = entry;
        named.nameBytes = restored.nameBytes;
        const EntryName name = nameOf(walk, named, restored.longName);
        if ((entry.attributes & kAttributeDirectory) != 0) {
            if (walk.options.recursive) {
                enterFolder(walk, folder, named, name, true);
            }
        } else {
            handleDeletedFile(walk, folder, named, name);
        }
    });
}

// What only the root's fixed area can meet: its own damage, and its end
// mark, which is said once the deleted entries are done too.
void handleRootSlot(Walk& walk, SlotKind kind, std::int64_t position, bool& endMet)
{
    switch (kind) {
    case SlotKind::imageEnded:
        walk.report.lost(Loss::of(Loss::Kind::rootCutShort));
        break;
    case SlotKind::imageEndedBefore:
        walk.report.lost(Loss::of(Loss::Kind::rootMissing));
        break;
    case SlotKind::unreadableSector:
        walk.report.lost(Loss::of(Loss::Kind::rootSectorUnreadable, position));
        break;
    case SlotKind::endOfDirectory:
        endMet = true;
        break;
    default:
        break;
    }
}

void walkDirectory(Walk& walk, Folder& folder, const DirectoryReadings& readings)
{
    folder.files.entryNames = entryNamesOf(walk, readings.lookAhead);
    const bool root = folder.root;
    FolderRead read = FolderRead::whole;
    bool endMet = false;
    const DirectorySlots counted = [&](const SlotVisitor& visit) { return read = readings.live(visit); };
    visitNamedEntries(
        walk, counted,
        [&](SlotKind kind, const DirectoryEntry& entry, const EntryName& name) {
            if (kind == SlotKind::file) {
                handleFile(walk, folder, entry, name);
            } else {
                handleFolder(walk, folder, entry, name);
            }
        },
        [&](SlotKind kind, const DirectoryEntry&, std::int64_t position) {
            if (root) {
                handleRootSlot(walk, kind, position, endMet);
            }
        });
    if (read == FolderRead::cutShort) {
        Loss loss = Loss::ofFolder(Loss::Kind::folderCutShort, walk.path);
        loss.counted = !folder.deleted;
        walk.report.lost(loss);
    }
    if (walk.options.undelete && !interrupted()) {
        walkDeletedEntries(walk, folder, readings.again);
    }
    if (endMet) {
        walk.report.endOfRoot();
    }
}

}  // namespace

void walkRootDirectory(ImageState& state, WalkReport& report, const WalkOptions& options)
{
    Walk walk{state, report, options, OpenFolders(options.outputFolder)};
    Folder root{RunFiles(walk.identities), true, false};
    const DirectorySlots slots = [&](const SlotVisitor& visit) {
        visitRootSlots(state, visit);
        return FolderRead::whole;
    };
    const std::function<void()> wholeWalk = [&] { walkDirectory(walk, root, {slots, slots, slots}); };
    if (options.recursive) {
        runWithADeepStack(wholeWalk);
    } else {
        wholeWalk();
    }
}

// The walk: every slot of the root and of the folders it enters, in order.
#include "fat12/root_walk.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <functional>

#include <optional>
#include <set>
#include <string>

#include "fat12/deleted_entries.h"
#include "fat12/directory_slots.h"
#include "fat12/extract.h"
#include "fat12/interruption.h"
#include "fat12/long_names.h"
#include "fat12/output_file.h"

namespace {

// A directory's slots, visited in order; how far its chain could be read.
using DirectorySlots = std::function<FolderRead(const SlotVisitor&)>;

struct Walk {
    ImageState& state;
    WalkReport& report;
    const WalkOptions& options;
    std::set<FileIdentity> identities{};  // every file the run wrote, in any folder
    VisitedClusters readAsFolder{};      // every cluster read as a folder's
};

struct Folder {
    int fd;            // where its files go; -1 when listing
    std::string path;  // from the root; empty for the root itself
    RunFiles files;
    bool deleted = false;  // a deleted folder: everything in it is deleted too
};

std::string joined(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "/" + name;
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
    const std::string outputName = freeOutputName(folder.fd, name.name, name.numbered, folder.files);
    const std::string path = joined(folder.path, outputName);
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
    walk.report.deletedFileStarting(joined(folder.path, name.name), entry.fileSize, path);
    const DeletedShortfall shortfall{whyShort(data.stop), path, data.cluster, data.bytes, entry.fileSize};
    if (nothing) {
        walk.report.deletedFileShort(shortfall);
        return;
    }
    const FileTarget target{folder.fd, outputName, joined(folder.path, name.name), path};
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
    const std::string outputName = freeOutputName(folder.fd, name.name, name.numbered, folder.files);
    if (walk.options.list) {
        folder.files.names.insert(outputName);  // as the extraction would take it
        walk.report.fileListed(listed(joined(folder.path, outputName), entry), reachableBytes(walk.state, entry));
        return;
    }
    const FileTarget target{folder.fd, outputName, joined(folder.path, name.name), joined(folder.path, outputName)};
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

void enterFolder(Walk& walk, Folder& parent, const DirectoryEntry& entry, const EntryName& name, bool deleted)
{
    const std::string outputName = freeOutputName(parent.fd, name.name, name.numbered, parent.files);
    const std::string path = joined(parent.path, outputName);
    const std::int32_t first = entry.firstCluster;
    const auto lose = [&](Loss::Kind kind, std::string reason = {}) {
        Loss loss = Loss::ofFolder(kind, path, std::move(reason));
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
    if (walk.readAsFolder.test(static_cast<std::size_t>(first))) {
        lose(Loss::Kind::folderLeadsBack);
        return;
    }
    EntryLine line = listed(path, entry);
    line.deleted = deleted;
    walk.report.folderEntered(line);
    int fd = -1;
    if (!walk.options.list) {
        const OutputFolder made = openOutputFolder(parent.fd, outputName);
        if (made.fd < 0) {
            lose(Loss::Kind::folderNotCreated, made.reason);
            return;
        }
        fd = made.fd;
    }
    parent.files.names.insert(outputName);
    Folder folder{fd, path, RunFiles(walk.identities), deleted};
    const auto visitSlots = deleted ? visitDeletedFolderSlots : visitFolderSlots;
    std::vector<std::int32_t> clusters;  // as the live pass found them
    const DirectoryReadings readings{
        [&](const SlotVisitor& visit) {
            VisitedClusters scratch = walk.readAsFolder;
            return visitSlots(walk.state, first, scratch, visit, nullptr);
        },
        [&](const SlotVisitor& visit) { return visitSlots(walk.state, first, walk.readAsFolder, visit, &clusters); },
        [&](const SlotVisitor& visit) { return visitSlotsOfClusters(walk.state, clusters, visit); },
    };
    walkDirectory(walk, folder, readings);
    if (fd >= 0) {
        if (!interrupted()) {
            keepWriteTime(fd, entry);  // after everything inside it was written; a part never looks whole
        }
        ::close(fd);
    }
}

void handleFolder(Walk& walk, Folder& folder, const DirectoryEntry& entry, const EntryName& name)
{
    if (!walk.options.recursive) {
        if (!folder.deleted) {
            walk.report.folderNotEntered(listed(joined(folder.path, name.name), entry));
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
    const bool root = folder.path.empty();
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
        Loss loss = Loss::ofFolder(Loss::Kind::folderCutShort, folder.path);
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

// A walk into folders nests a call for each level, and a volume's folders
// may nest as deep as it has clusters (4084, some kilobytes a level): such a
// walk runs on a thread whose stack holds that many, or on the calling
// thread where no such thread can be had.
constexpr std::size_t kDeepWalkStackBytes = std::size_t{256} << 20;

void runWithADeepStack(const std::function<void()>& work)
{
    struct Job {
        const std::function<void()>& work;
        std::exception_ptr failure;
    } job{work, nullptr};
    const auto run = [](void* argument) -> void* {
        auto& j = *static_cast<Job*>(argument);
        try {
            j.work();
        } catch (...) {
            j.failure = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_t thread;
    const bool started = ::pthread_attr_init(&attributes) == 0 &&
                         ::pthread_attr_setstacksize(&attributes, kDeepWalkStackBytes) == 0 &&
                         ::pthread_create(&thread, &attributes, run, &job) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) {
        work();
        return;
    }
    ::pthread_join(thread, nullptr);
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
}

}  // namespace

void walkRootDirectory(ImageState& state, WalkReport& report, const WalkOptions& options)
{
    Walk walk{state, report, options};
    Folder root{options.list ? -1 : options.outputFolder, "", RunFiles(walk.identities)};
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

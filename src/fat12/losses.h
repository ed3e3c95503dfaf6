// What a run could not recover. Each loss is told once, where it happened,
// and the report's warning for it is the only way it is said: a run that
// told none recovered everything.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Loss {
    enum class Kind {
        unreadableBlocks,      // `count` blocks ahead of the volume passed over
        tableUnreadable,       // part of the allocation table could not be read
        tableCutShort,         // the image ends inside the allocation table
        rootSectorUnreadable,  // the root sector at `position` could not be read
        rootCutShort,          // the image ends inside the root directory
        rootMissing,           // the image ends at or before the root directory
        fileNotCreated,        // `reason`
        fileNotWritten,        // `reason`
        fileShort,             // only `recovered` of `wanted` bytes
        folderNoFirstCluster,  // the folder at `path` has no data cluster to start from
        folderLeadsBack,       // the folder at `path` starts in a folder read already
        folderCutShort,        // the folder at `path` could not be read to its end
        folderNotCreated,      // the folder at `path`, for `reason`
        // A deleted folder at `path` that is not entered: its first cluster
        // is below 2, past the volume, in use, or no longer a folder's.
        deletedFolderNoFirstCluster,
        deletedFolderPastTheEnd,
        deletedFolderInUse,
        deletedFolderGone,
    };
    Kind kind = Kind::fileShort;
    std::int64_t position = 0;  // a position, or a count
    std::uint64_t recovered = 0;
    std::uint64_t wanted = 0;
    std::string reason;
    std::string path;  // the folder's, from the root
    // False for what a deleted entry lacks: it was lost before the run, and
    // its warning says how much came back.
    bool counted = true;

    // A loss of the volume's structures, at a position or of a count.
    static Loss of(Kind kind, std::int64_t position = 0)
    {
        Loss loss;
        loss.kind = kind;
        loss.position = position;
        return loss;
    }
    // A loss of a file: what reached it, and why not more.
    static Loss ofFile(Kind kind, std::uint64_t recovered, std::uint64_t wanted, std::string reason = {})
    {
        Loss loss = of(kind);
        loss.recovered = recovered;
        loss.wanted = wanted;
        loss.reason = std::move(reason);
        return loss;
    }
    // A loss of a folder's contents.
    static Loss ofFolder(Kind kind, std::string path, std::string reason = {})
    {
        Loss loss = of(kind);
        loss.path = std::move(path);
        loss.reason = std::move(reason);
        return loss;
    }
};

// An entry as a listing shows it, and as the folder lines name it.
struct EntryLine {
    std::string path;  // from the root; the name the extraction would write
    std::uint32_t size = 0;
    std::uint16_t writeTime = 0;
    std::uint16_t writeDate = 0;
    bool deleted = false;
};

// Why a deleted file came back short, or not at all.
struct DeletedShortfall {
    enum class Why { noFirstCluster, firstInUse, firstPastTheEnd, inUse, pastTheEnd };
    Why why = Why::noFirstCluster;
    std::string path;
    std::int32_t cluster = 0;  // where the run of free clusters stopped
    std::uint64_t recovered = 0;
    std::uint32_t size = 0;
};

// What the walk tells as it goes, in the order it happens; the command line
// turns each into the report's lines.
class WalkReport {
public:
    virtual ~WalkReport() = default;
    // A folder that the walk does not enter (without -r).
    virtual void folderNotEntered(const EntryLine& folder) = 0;
    // A folder that the walk enters, before anything inside it.
    virtual void folderEntered(const EntryLine& folder) = 0;
    // A file that a listing names: `reachable` of its bytes can be had.
    virtual void fileListed(const EntryLine& file, std::uint64_t reachable) = 0;
    // Before the file is created, and out by the time this returns: a run
    // that is stopped or killed from here on leaves a report whose last
    // lines name the file it was writing. `outputName` differs from
    // `entryName` when a file of the run has that name already.
    virtual void fileStarting(const std::string& entryName, std::uint32_t size, const std::string& outputName) = 0;
    virtual void lost(const Loss& loss) = 0;
    // The same for a deleted file: its first line is its own.
    virtual void deletedFileStarting(const std::string& entryPath, std::uint32_t size,
                                     const std::string& outputPath) = 0;
    virtual void deletedFileShort(const DeletedShortfall& shortfall) = 0;
    virtual void endOfRoot() = 0;
    // The run was asked to stop while the file `name` was being written.
    virtual void interruptedInFile(const std::string& name, std::uint64_t holds, std::uint32_t size) = 0;
};

// What a run could not recover. Each loss is told once, where it happened,
// and the report's warning for it is the only way it is said: a run that
// told none recovered everything.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Why a file or folder could not be made or written: the system's error,
// or what stood in the way. The command line words it.
struct Refusal {
    enum class Why {
        systemError,      // `error`
        linkInTheWay,     // a symbolic link has the name
        folderInTheWay,   // a directory has the name
        fileInTheWay,     // a regular file has a folder's name
        specialInTheWay,  // a FIFO, socket or device has the name
        isTheImage,       // the name reaches the image itself
        holdsTheVolume,   // the file holds this volume: the image, or a copy of it
        heldOpen,         // another program has the file open: it may be the image
        runFile,          // a file of this run has the name
        notOneName,       // the name would lead outside its folder
    };
    Why why = Why::systemError;
    int error = 0;

    static Refusal ofError(int error) { return {Why::systemError, error}; }
    bool operator==(const Refusal&) const = default;
};

struct Loss {
    enum class Kind {
        unreadableBlocks,      // `count` blocks ahead of the volume passed over
        tableUnreadable,       // part of the allocation table could not be read
        tableCutShort,         // the image ends inside the allocation table
        rootSectorUnreadable,  // the root sector at `position` could not be read
        rootCutShort,          // the image ends inside the root directory
        rootMissing,           // the image ends at or before the root directory
        fileNotCreated,        // `refusal`
        fileNotWritten,        // `refusal`: the write's error
        fileShort,             // only `recovered` of `wanted` bytes
        folderNoFirstCluster,  // the folder at `path` has no data cluster to start from
        folderLeadsBack,       // the folder at `path` starts in a folder read already
        folderCutShort,        // the folder at `path` could not be read to its end
        folderFirstMarkedFree,  // the folder at `path` starts in a cluster the table marks free: read alone
        folderNotCreated,      // the folder at `path`, for `refusal`
        // A deleted folder at `path` that is not entered: its first cluster
        // is below 2, past the volume, in use, or no longer a folder's.
        deletedFolderNoFirstCluster,
        deletedFolderPastTheEnd,
        deletedFolderInUse,
        deletedFolderGone,
        // An entry set of the folder at `path`, at image position `position`,
        // that cannot be read: the folder ends inside it, or its counts are
        // impossible. It is passed over.
        entrySetCutShort,
        entrySetImpossible,
        entrySetChecksum,  // the entry at `path`: its set fails its checksum, and is read as it stands
    };
    Kind kind = Kind::fileShort;
    std::int64_t position = 0;  // a position, or a count
    std::uint64_t recovered = 0;
    std::uint64_t wanted = 0;
    Refusal refusal;
    std::string path;  // the folder's, from the root
    // What a deleted entry lacks: it was lost before the run, and its
    // warning says how much came back.
    bool ofDeleted = false;

    // A loss of the volume's structures, at a position or of a count.
    static Loss of(Kind kind, std::int64_t position = 0)
    {
        Loss loss;
        loss.kind = kind;
        loss.position = position;
        return loss;
    }
    // A loss of a file: what reached it, and why not more.
    static Loss ofFile(Kind kind, std::uint64_t recovered, std::uint64_t wanted, Refusal refusal = {})
    {
        Loss loss = of(kind);
        loss.recovered = recovered;
        loss.wanted = wanted;
        loss.refusal = refusal;
        return loss;
    }
    // A loss of a folder's contents.
    static Loss ofFolder(Kind kind, std::string path, Refusal refusal = {})
    {
        Loss loss = of(kind);
        loss.path = std::move(path);
        loss.refusal = refusal;
        return loss;
    }
};

// Whether the loss makes the run's status 3: whatever the run could not
// recover, but not what a deleted entry had lost before it.
inline bool countsAgainstTheRun(const Loss& loss)
{
    return !loss.ofDeleted;
}

// What the extraction tells as it goes, in the order it happens; the
// command line turns each into the report's lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "volume/entry.h"
#include "volume/losses.h"

// An entry as a listing shows it, and as the folder lines name it.
struct EntryLine {
    std::string path;  // from the root; the name the extraction would write
    std::uint64_t size = 0;
    EntryTime modified;
    bool deleted = false;
};

// Why a deleted file came back short, or not at all.
struct DeletedShortfall {
    // unplaced: its entry lost its first cluster's high half, and not
    // exactly one of the places it may have had fits it.
    enum class Why { noFirstCluster, firstInUse, firstPastTheEnd, inUse, pastTheEnd, unplaced };
    Why why = Why::noFirstCluster;
    std::string path;
    std::int32_t cluster = 0;  // where the run of free clusters stopped
    std::uint64_t recovered = 0;
    std::uint64_t size = 0;
    std::size_t places = 0;    // for unplaced: how many fit it
};

// Where a deleted file whose entry lost its first cluster's high half was
// taken from, and what chose that place: its free clusters alone (`format`
// empty), or its first bytes, which start as its format's do, and where
// `byItsEnd`, its last bytes too.
struct DeletedPlacement {
    std::string path;
    std::int32_t cluster = 0;
    std::string_view format;
    bool byItsEnd = false;
};

class WalkReport {
public:
    virtual ~WalkReport() = default;
    // A folder that the walk does not enter (without -r).
    virtual void folderNotEntered(const EntryLine& folder) = 0;
    // A folder that the walk enters, before anything inside it.
    virtual void folderEntered(const EntryLine& folder) = 0;
    // Before the file is created, and out by the time this returns: a run
    // that is stopped or killed from here on leaves a report whose last
    // lines name the file it was writing. `outputName` differs from
    // `entryName` when a file of the run has that name already.
    virtual void fileStarting(const std::string& entryName, std::uint64_t size, const std::string& outputName) = 0;
    virtual void lost(const Loss& loss) = 0;
    // The entry's name, at `path` in the volume, is longer than a file's
    // name may be: its file is `outputPath`, the name cut to fit.
    virtual void nameCut(const std::string& path, const std::string& outputPath) = 0;
    // The same for a deleted file: its first line is its own.
    virtual void deletedFileStarting(const std::string& entryPath, std::uint64_t size,
                                     const std::string& outputPath) = 0;
    virtual void deletedFileShort(const DeletedShortfall& shortfall) = 0;
    virtual void deletedFilePlaced(const DeletedPlacement& placement) = 0;
    // A deleted file read by the chain its table still held.
    virtual void deletedFileByItsChain(const std::string& path) = 0;
    virtual void endOfRoot() = 0;
    // The run was asked to stop while the file `name` was being written.
    virtual void interruptedInFile(const std::string& name, std::uint64_t holds, std::uint64_t size) = 0;
};

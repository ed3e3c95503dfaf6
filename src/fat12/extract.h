// Copying one root-directory entry's data into a file of its short name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat12/directory_entry.h"
#include "fat12/image_state.h"
#include "fat12/losses.h"
#include "fat12/output_file.h"

// A stretch of the image that holds part of an entry's data: a run of
// consecutive clusters, the last one cut to the entry's size.
struct ChainPiece {
    std::int64_t position = 0;
    std::uint64_t bytes = 0;
};

// Where the entry's data lie, in order: its cluster chain from firstCluster,
// cut to fileSize. A damaged chain (a link below 2, a bad-cluster or end
// mark too early, a loop back to a cluster already visited) ends the pieces
// short of the size.
std::vector<ChainPiece> chainPieces(const VolumeGeometry& g, const FatTable& table, const DirectoryEntry& entry);

// Gives the file or folder `fd` the entry's last-write time, where the entry
// holds one; leaves its access time as it is.
void keepWriteTime(int fd, const DirectoryEntry& entry);

// How many of the entry's bytes its chain reaches inside the image: what an
// extraction would write, were every read to succeed.
std::uint64_t reachableBytes(ImageState& state, const DirectoryEntry& entry);

// The name under which an entry's file is written numbered, from 2 on.
using NumberedName = std::function<std::string(unsigned copyNumber)>;

// `name` itself, or the first numbered name that no file of the run in
// `folder` has and that no other entry of the folder comes to by itself:
// both entries' data are kept, a name the card gave keeps it, and a second
// run gives the same files.
std::string freeOutputName(int folder, const std::string& name, const NumberedName& numbered, RunFiles& written);

// Where an entry's file goes, and how the report names it.
struct FileTarget {
    int folder = -1;         // the output folder's descriptor, or AT_FDCWD
    std::string name;        // the file's name in that folder
    std::string entryPath;   // the entry, from the root: "DCIM/100CANON/IMG_0001.JPG"
    std::string outputPath;  // the file, from the output folder, "~N" included
};

// Tells `report` of the entry, then writes its data, following its cluster
// chain, to its file; adds the file to `written`. Whatever of its
// `fileSize` bytes did not reach the file is told as a loss.
void extractFile(ImageState& state, const DirectoryEntry& entry, const FileTarget& target, RunFiles& written,
                 WalkReport& report);

// What became of a file written from its pieces, when it was made.
struct WrittenFile {
    std::uint64_t written = 0;
    bool complete = false;  // written, closed, and as long as the pieces
};

// Creates the target and copies `pieces` into it, with the entry's date;
// what goes wrong is told as a loss, counted or not. Nothing when the file
// could not be made or the run was interrupted in it.
std::optional<WrittenFile> writeFromPieces(ImageState& state, const DirectoryEntry& entry,
                                           const std::vector<ChainPiece>& pieces, const FileTarget& target,
                                           RunFiles& written, WalkReport& report, bool counted);

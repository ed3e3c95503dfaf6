// Writing an entry's data into a file of the output tree: the writing half
// of extracting a file. Only the extractor writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "volume/entry.h"
#include "volume/volume.h"
#include "output/output_file.h"
#include "output/walk_report.h"

// Gives the file or folder `fd` the entry's last-write time, where the entry
// holds one; leaves its access time as it is.
void keepWriteTime(int fd, const EntryTime& modified);

// Where an entry's file goes, and how the report names it.
struct FileTarget {
    int folder = -1;         // the output folder's descriptor, or AT_FDCWD
    std::string name;        // the file's name in that folder
    std::string entryPath;   // the entry, from the root: "DCIM/100CANON/IMG_0001.JPG"
    std::string outputPath;  // the file, from the output folder, "~N" included
};

// What became of a file written from its runs, when it was made.
struct WrittenFile {
    std::uint64_t written = 0;
    bool complete = false;  // written, closed, and as long as the runs
};

// A stretch of the image that a file takes in order.
struct ImagePiece {
    std::int64_t position = 0;
    std::uint64_t bytes = 0;
};

// A file made and open, and everything its copy needs: the copy reads the
// image and this alone, so that it can run on a thread of its own while the
// walk goes on.
struct FileCopy {
    int fd = -1;  // owned: the copy closes it
    std::vector<ImagePiece> pieces;
    std::uint64_t zerosTo = 0;  // the file reads as zeros up to here past its pieces
    EntryTime modified;
};

// How a file's copy went.
struct CopyOutcome {
    std::uint64_t written = 0;
    std::uint64_t wanted = 0;
    int writeError = 0;        // of a write or of the close
    bool interrupted = false;  // the run was asked to stop before the copy was done
};

// Creates the target, with the runs as pieces of the image; what goes wrong
// is told as a loss, of a deleted entry's or not, and gives nothing.
std::optional<FileCopy> startFileCopy(Volume& volume, const VolumeEntry& entry, const std::vector<ClusterRun>& runs,
                                      const FileTarget& target, RunFiles& written, WalkReport& report, bool ofDeleted);

// Copies the pieces into the file, gives it its date where the copy is
// whole, and closes it. Safe on any thread for an image read at positions.
CopyOutcome copyIntoFile(ImageSource& image, const FileCopy& copy);

// What the report says of a copy's outcome: the file at `outputPath` of an
// entry of `size` bytes. Nothing when the run was interrupted in it.
std::optional<WrittenFile> sayCopyOutcome(const CopyOutcome& outcome, std::uint64_t size,
                                          const std::string& outputPath, WalkReport& report, bool ofDeleted);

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

// Creates the target and copies `runs` into it, with the entry's date;
// what goes wrong is told as a loss, of a deleted entry's or not. Nothing when the file
// could not be made or the run was interrupted in it.
std::optional<WrittenFile> writeFromRuns(Volume& volume, const VolumeEntry& entry, const std::vector<ClusterRun>& runs,
                                         const FileTarget& target, RunFiles& written, WalkReport& report, bool ofDeleted);

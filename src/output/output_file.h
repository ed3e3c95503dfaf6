// Creating the output tree's files and folders, each in its own folder's
// descriptor, safely: never through a link, never the image.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <span>
#include <string>

#include "source/image_io.h"
#include "volume/losses.h"

// The files this run has created in one folder, by name, and in every
// folder, by what they are: a damaged directory can name one file twice,
// and two names can reach one file (a hard link, a folder whose names
// ignore case), yet no file of the run may replace another.
struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& file) const
    {
        return std::hash<std::uint64_t>()(file.inode * 0x9E3779B97F4A7C15ULL ^ file.device);
    }
};
using FileIdentities = std::unordered_set<FileIdentity, FileIdentityHash>;

struct RunFiles {
    explicit RunFiles(FileIdentities& runIdentities) : identities(runIdentities) {}

    FileIdentities& identities;  // shared by every folder of the run
    // The names of the folder being walked that matter to its next name:
    // those its entries come to by themselves (a numbered name for another
    // entry must not take one), and those a file or folder of the run has.
    // One table for both, as a folder of 100,000 files has them all twice.
    struct NameUse {
        bool ofAnEntry = false;
        bool taken = false;
    };
    std::unordered_map<std::string, NameUse> names;

    bool taken(const std::string& name) const
    {
        const auto found = names.find(name);
        return found != names.end() && found->second.taken;
    }
    bool ofAnEntry(const std::string& name) const
    {
        const auto found = names.find(name);
        return found != names.end() && found->second.ofAnEntry;
    }
    void take(const std::string& name) { names[name].taken = true; }
    // For each entry name, the copy number from which a free one is looked
    // for: every lower one is taken for good, so ten thousand twins cost no
    // more than ten thousand names.
    std::map<std::string, unsigned> nextCopyNumber;
};

// A name the walk gives is one component of a path; anything else ("",
// ".", "..", a name with '/') would put the entry somewhere else. The walk
// never makes one: this is the last guard before the file system.
bool isOneName(const std::string& name);

// Whether `name` in the folder `folder` is already one of the run's files,
// by name or by identity.
bool isRunFile(int folder, const std::string& name, const RunFiles& written);

// What tells the image, and any copy of it, from every other file: its
// identity, and the volume's boot sector at the position where it was found.
struct ImageMarks {
    FileIdentity identity{};
    std::int64_t bootSectorPosition = 0;
    std::span<const std::uint8_t> bootSector;
};

struct OutputFile {
    int fd = -1;         // -1 when the file could not be created
    Refusal refusal;  // why not, when fd is -1
    FileIdentity identity{};
};

// Creates `name` in the folder `folder` (a descriptor, or AT_FDCWD), or
// empties it when it is an existing regular file. A symbolic link,
// directory, FIFO or device of that name is never opened for writing, so an
// image cannot direct a write outside the folder; and a file that may be the
// image (its own name, a hard link, a file another program holds open, as
// cat does feeding a pipe, a file that holds this very volume) or one that
// this run wrote is never emptied.
OutputFile createOutputFile(int folder, const std::string& name, const ImageMarks& image, const RunFiles& written);

struct OutputFolder {
    int fd = -1;         // -1 when the folder could not be made or opened
    Refusal refusal;  // why not, when fd is -1
};

// Makes the folder `name` in `parent`, or opens it where it exists already;
// never through a symbolic link, and never in place of anything else.
OutputFolder openOutputFolder(int parent, const std::string& name);

// Closes the file; returns 0 or the errno of a failure that close reported
// (a delayed write error on some file systems).
int closeOutputFile(int fd);

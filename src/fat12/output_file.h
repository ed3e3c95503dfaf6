// Creating and writing extracted files in the current working directory, safely.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "fat12/image_io.h"

// The files this run has created, by name and by what they are: a damaged
// root can name one file twice, and two names can reach one file (a hard
// link, a folder whose names ignore case), yet no file of the run may
// replace another.
struct RunFiles {
    std::set<std::string> names;
    std::set<FileIdentity> identities;
};

// Whether `name` is already one of the run's files, by name or by identity.
bool isRunFile(const std::string& name, const RunFiles& written);

struct OutputFile {
    int fd = -1;         // -1 when the file could not be created
    std::string reason;  // why not, in plain words, when fd is -1
    FileIdentity identity{};
};

// Creates `name` in the current working directory, or empties it when it is
// an existing regular file. A symbolic link, directory, FIFO or device of that
// name is never opened for writing, so an image cannot direct a write outside
// the working directory; and a file that may be the image (its own name, a
// hard link, a file another program holds open, as cat does feeding a pipe)
// or one that this run wrote is never emptied.
OutputFile createOutputFile(const std::string& name, const FileIdentity& image, const RunFiles& written);

// Closes the file; returns 0 or the errno of a failure that close reported
// (a delayed write error on some file systems).
int closeOutputFile(int fd);

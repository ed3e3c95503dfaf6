// Creating and writing extracted files in the current working directory, safely.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fat12/image_state.h"

struct OutputFile {
    int fd = -1;         // -1 when the file could not be created
    std::string reason;  // why not, in plain words, when fd is -1
};

// Creates `name` in the current working directory, or empties it when it is
// an existing regular file. A symbolic link, directory, FIFO or device of that
// name is never opened for writing, so an image cannot direct a write outside
// the working directory; and a name that reaches the image itself (its own
// name, a hard link) is never emptied.
OutputFile createOutputFile(const std::string& name, const FileIdentity& image);

// Writes all of `bytes`; returns 0 on success or the errno of the failure.
int writeAll(int fd, std::span<const std::uint8_t> bytes);

// Closes the file; returns 0 or the errno of a failure that close reported
// (a delayed write error on some file systems).
int closeOutputFile(int fd);

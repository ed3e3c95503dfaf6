// Creating and writing extracted files in the current working directory, safely.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct OutputFile {
    int fd = -1;     // -1 when the file could not be created
    int error = 0;   // the reason, an errno value, when fd is -1
};

// Creates `name` in the current working directory, or truncates it when it is
// an existing regular file. The name is used up to its first 0x00 byte. A
// symbolic link, directory, FIFO or device of that name is never opened for
// writing, so an image cannot direct a write outside the working directory.
OutputFile createOutputFile(const std::string& name);

// Writes all of `bytes`; returns 0 on success or the errno of the failure.
int writeAll(int fd, std::span<const std::uint8_t> bytes);

// Closes the file; returns 0 or the errno of a failure that close reported
// (a delayed write error on some file systems).
int closeOutputFile(int fd);

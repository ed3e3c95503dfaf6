// Where a stream's bytes went once a copy took them: each stretch of the
// image that a file of the run holds, and where in that file. A stream is
// read once, and a copy that lets go of what it copied leaves a second
// reader of the same clusters (two entries on one chain, a folder in a
// cluster that a file's chain took, on a damaged card) to get them back from
// the file that holds them, as from a file image it would get them again.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fat12/byte_range.h"
#include "fat12/fd_io.h"

class CopiedBytes {
public:
    // `outputFolder`: the folder that the files' paths start from (a
    // descriptor, or AT_FDCWD); the caller keeps it open.
    explicit CopiedBytes(int outputFolder) : outputFolder_(outputFolder) {}
    ~CopiedBytes();
    CopiedBytes(const CopiedBytes&) = delete;
    CopiedBytes& operator=(const CopiedBytes&) = delete;

    // The file the next copies go into.
    void copyingInto(const std::string& outputPath, const FileIdentity& identity);
    // The stretch `image` went into the current file from `fileOffset` on.
    // A part that another file holds already stays with that file.
    void copied(ByteRange image, std::int64_t fileOffset);

    // How many bytes from `position` on the files hold without a gap.
    std::int64_t heldFrom(std::int64_t position) const;
    // Reads back held bytes; fewer, with an errno, where the file is gone,
    // is another file now, or has come short.
    ImageRead readBack(std::int64_t position, std::span<std::uint8_t> into);

private:
    struct Stretch {
        std::int64_t end = 0;
        std::int64_t fileOffset = 0;  // where the stretch's first byte lies in its file
        std::size_t file = 0;         // index into files_
    };
    struct File {
        std::string path;
        FileIdentity identity;
    };
    int openFile(std::size_t file);

    int outputFolder_;
    std::vector<File> files_;
    std::map<std::int64_t, Stretch> stretches_;  // by image start; disjoint
    std::size_t openIndex_ = 0;                  // which file openFd_ is
    int openFd_ = -1;
};

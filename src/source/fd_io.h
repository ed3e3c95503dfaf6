// Whole reads and writes on a descriptor, past short transfers and EINTR:
// what both the image's reader and the output files need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Which file a descriptor is, whatever name reaches it: an output file that
// turns out to be the image must never be emptied, and a file read back
// must be the one that was written.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// What one read brought in. A failing card gives read errors in the middle
// of an image, so a failure is told apart from the image's end.
struct ImageRead {
    std::size_t bytes = 0;  // how many arrived, from the position on
    int error = 0;          // errno of the read that failed; 0 when the source just ended there
    bool failed() const { return error != 0; }
};

struct ImageCopy {
    std::uint64_t written = 0;  // bytes of the image that reached the file, in order
    int writeError = 0;         // errno of a failed write; 0 when none failed
};

using PositionedRead = std::function<ImageRead(std::int64_t position, std::span<std::uint8_t> into)>;

// Copies up to `count` bytes that `read` gives from `position` on to the
// file `fd`, through one bounded buffer: the way that works on every source,
// and the one that finds where the image ends or stops being readable. Stops
// at the first short read, having written exactly the bytes read, or at a
// failed write.
ImageCopy copyThroughBuffer(const PositionedRead& read, std::int64_t position, std::uint64_t count, int fd);

// Reads from `fd` at `offset` until `into` is full, the end or a failure.
ImageRead preadFully(int fd, std::int64_t offset, std::span<std::uint8_t> into);

// A quarter of the descriptors this process may open, within [fewest,
// most]: what one holder of many may keep, leaving the rest to the image,
// the report, the files being written and the other holders.
std::size_t descriptorShare(std::size_t fewest, std::size_t most);

// Writes all of `bytes`; returns 0 on success or the errno of the failure.
int writeAll(int fd, std::span<const std::uint8_t> bytes);

struct Written {
    std::size_t bytes = 0;  // how many went, from the start on
    int error = 0;          // errno of the write that failed, 0 when all went
};

// The same at an offset, for a file that is written out of order.
Written pwriteAll(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes);

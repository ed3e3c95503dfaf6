// The image as a source of bytes: opened once, read-only, and read either at
// positions (a regular file, a block device) or only forward (a stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "source/fd_io.h"
#include "source/stream/stream_source.h"


// An image that can be read at any position. Reading it changes nothing in
// the image or the object; the hole look-ups (lseek with SEEK_DATA and
// SEEK_HOLE) move the descriptor's file offset, which no read uses (every
// read is a pread, every copy names its offset), so the search's readers
// share one. The reads are virtual so that a test can
// stand in for a device: slow stripes, failing blocks, holes.
class PositionedSource {
public:
    PositionedSource(int fd, bool mayHaveHoles) : fd_(fd), mayHaveHoles_(mayHaveHoles) {}
    virtual ~PositionedSource() = default;
    PositionedSource(const PositionedSource&) = delete;
    PositionedSource& operator=(const PositionedSource&) = delete;

    // Reads up to into.size() bytes at `position`. Fewer than asked means the
    // image ends there (error 0) or cannot be read past that point (error
    // set); callers never look at the bytes past the count.
    virtual ImageRead readAt(std::int64_t position, std::span<std::uint8_t> into) const;
    // The first position from `position` on that may hold data other than
    // zeros (the next data extent of a sparse file), or -1 when nothing but
    // holes follows; `position` itself where the system cannot tell.
    virtual std::int64_t nextDataPosition(std::int64_t position) const;
    // The first hole from `position` on: the image's size where none is
    // nearer, and kEndOfImage where the system cannot tell.
    virtual std::int64_t nextHolePosition(std::int64_t position) const;
    // The size in bytes (a file's, a block device's), or -1 where unknown.
    virtual std::int64_t knownSize() const;
    // Tells the kernel the image is about to be read in order, so that it
    // reads ahead further, in fewer and larger requests.
    virtual void adviseSequential() const;

    // Copies up to `count` bytes from `position` to the file `fd`; stops
    // early where the image ends or cannot be read, having written exactly
    // the bytes that were read, or where a write fails.
    ImageCopy copyToFile(std::int64_t position, std::uint64_t count, int fd) const;

private:
    int fd_;
    bool mayHaveHoles_;  // a regular file: SEEK_DATA and SEEK_HOLE mean something
};

// The run's image: its descriptor, what it is, and the one of the two kinds
// of source that reads it.
class ImageSource {
public:
    ImageSource() = default;
    ~ImageSource();
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    // Opens the image read-only. Returns 0, or the errno of the failure:
    // EISDIR for a directory, which opens read-only on Linux but is no image.
    // Character devices (/dev/null, /dev/zero, a terminal) may accept lseek
    // yet ignore it, so they are read forward like a pipe. A FIFO with no
    // writer waits here, as cat does.
    int open(const char* path);

    const FileIdentity& identity() const { return identity_; }
    bool blockDevice() const { return blockDevice_; }
    // Exactly one of the two is there once the image is open.
    const PositionedSource* positioned() const { return std::get_if<PositionedSource>(&kind_); }
    StreamSource* stream() { return std::get_if<StreamSource>(&kind_); }
    const StreamSource* stream() const { return std::get_if<StreamSource>(&kind_); }

    ImageRead readAt(std::int64_t position, std::span<std::uint8_t> into);
    ImageCopy copyToFile(std::int64_t position, std::uint64_t count, int fd);

    // How many of the `count` bytes from `position` the image has before it
    // ends: all of them where its end is not known, or lies past them. A
    // stream is read on as far as it takes to know, as a read there would.
    // Whether the bytes can be read is another matter, which only a read tells.
    std::uint64_t bytesThere(std::int64_t position, std::uint64_t count);

private:
    // The size of an image read at positions, looked up once: a listing
    // asks it of every file, and a dump does not grow under the run.
    std::int64_t positionedSize();

    int fd_ = -1;
    FileIdentity identity_{};
    bool blockDevice_ = false;
    bool sizeKnown_ = false;
    std::int64_t size_ = -1;
    std::variant<std::monostate, PositionedSource, StreamSource> kind_;
};

// An image that can only be read forward: a pipe, a FIFO, a socket, a
// character device. The search reads it once, block by block; from the boot
// sector on, the bytes that the later phases will read are kept (in memory,
// and past 64 MiB on disk), where those phases read them at positions, and
// let go after their last read. A file's bytes that arrive as the file is
// copied go straight to it, kept only if a later read needs them too.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "fat12/byte_range.h"
#include "fat12/copied_bytes.h"
#include "fat12/fd_io.h"
#include "fat12/kept_store.h"
#include "fat12/read_counts.h"

// Where a stream stopped being readable, and why.
struct StreamStop {
    std::int64_t position = 0;  // the first byte lost
    int error = 0;
};

// The error of a read of bytes that the stream passed without keeping.
inline constexpr int kNotKeptError = ENOTRECOVERABLE;

class StreamSource {
public:
    explicit StreamSource(int fd);
    ~StreamSource();
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // The search's reads: the next bytes of the stream, from position() on.
    ImageRead readForward(std::span<std::uint8_t> into);
    std::int64_t position() const { return position_; }

    // The search found its block at `from`, inside what the last forward
    // read brought (still in the caller's buffer): from there on, the bytes
    // are kept for the later phases.
    void keepFrom(std::int64_t from);

    // From now on only the bytes inside `ranges` are kept; what was kept
    // outside them is let go. Until the first call, everything is kept.
    void keepOnly(const ByteRanges& ranges);

    // The copies to files that are to come (`reads`, one range a copy): a
    // kept byte goes once the copies have read it as often as `reads` hold
    // it, unless `alwaysKept` holds it (the folders, which the walk reads
    // more than once). Without this, kept bytes stay until keepOnly.
    void countReads(const std::vector<ByteRange>& reads, const ByteRanges& alwaysKept);
    // Or: a copy to a file lets go of all it copied, and later reads of
    // those bytes read them back from the file, found by its path from
    // `outputFolder` (which the caller keeps open).
    void readBackFrom(int outputFolder);
    // The file that the next copies go into.
    void copyingInto(const std::string& outputPath, const FileIdentity& identity);

    // The later phases' reads, at image positions. Only kept bytes are ever
    // returned; the stream is read on as far as a read needs.
    ImageRead readAt(std::int64_t position, std::span<std::uint8_t> into);
    ImageCopy copyToFile(std::int64_t position, std::uint64_t count, int fd);

    // How many of the `count` bytes from `position` the stream gave before it
    // ended: it is read on through them first. All of them where it stopped
    // with an error, or the run was interrupted: there its end is not known.
    std::uint64_t bytesThere(std::int64_t position, std::uint64_t count);

    // Where and why the stream stopped being readable, if a read or a keep
    // failed: once, and only after a read of the later phases needed bytes
    // past that point (the search reads ahead, and what it read past may
    // cost nothing).
    std::optional<StreamStop> takeStopNotice();
    // The same once, needed or not: for a search that found nothing.
    std::optional<StreamStop> takeStop();

    // The first image position that a later phase read although the stream
    // had passed it without keeping it, or -1. Such a read is a fault of the
    // plan of what to keep, never a property of the image, and its read
    // fails with kNotKeptError rather than look like the image's end.
    std::int64_t unkeptReadAt() const { return unkeptReadAt_; }

    // What the kept copy holds now, in bytes.
    std::int64_t keptBytes() const { return store_.bytes(); }

private:
    // The end of `count` bytes from `position`, within the image's positions.
    static std::int64_t endOf(std::int64_t position, std::uint64_t count);
    void readOnThrough(std::int64_t end);
    void keep(std::int64_t at, std::span<const std::uint8_t> bytes);
    // Bytes kept, or copied into a file of the run, from `position` on.
    ImageRead readHeld(std::int64_t position, std::span<std::uint8_t> into);
    std::int64_t heldFrom(std::int64_t position) const;
    // A copy's read: held bytes, or the stream's next bytes read straight
    // into `into`, kept only where wanted.
    ImageRead readForCopy(std::int64_t position, std::span<std::uint8_t> into);
    std::size_t spliceToFile(std::int64_t position, std::size_t count, int fd);
    // Whether the stream, read on up to `position` where it had not come so
    // far, now stands there: a copy's next bytes are then the stream's next.
    bool standsAt(std::int64_t position);
    void stop(int error, std::int64_t at);
    void noteIfNeededPastStop(std::int64_t position, std::uint64_t count);
    int unkeptRead(std::int64_t position);

    int fd_;                      // the stream, owned by the caller
    std::span<const std::uint8_t> lastRead_;  // the last forward read, in the caller's buffer
    KeptStore store_;             // opened once the boot sector is found
    std::int64_t keptFrom_ = 0;   // image position of the boot sector: nothing before it is kept
    std::int64_t position_ = 0;   // image position of the stream's next byte
    bool ended_ = false;          // the stream gave its last byte, or failed
    int error_ = 0;               // errno of the read or keep that stopped it
    std::int64_t stoppedAt_ = -1;  // with an error: image position of the first byte lost
    bool stopNeeded_ = false;
    bool stopReported_ = false;
    std::int64_t unkeptReadAt_ = -1;
    bool keepEverything_ = true;
    bool spliceWorks_ = true;     // false once the stream turned out to be no pipe
    RangeSet wanted_;             // what to keep, once keepEverything_ is off
    ReadCounts reads_;            // the copies to come
    ByteRanges alwaysKept_;
    std::unique_ptr<CopiedBytes> copied_;  // where copies that let go of all they copied put it
};

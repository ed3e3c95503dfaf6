// An image that can only be read forward: a pipe, a FIFO, a socket, a
// character device. The search reads it once, block by block. From the boot
// sector to the data area, what the later phases read is kept in memory (the
// reserved sectors they look at, a fixed root's area) or read straight into
// them (the table). From the data area on, once the table is loaded, each
// cluster goes where the cluster placement puts it as it arrives, and the
// later phases read it from there: a stream is read on only as far as a
// read needs, and never back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "source/image_positions.h"
#include "source/stream/cluster_placement.h"
#include "source/stream/stream_reader.h"
#include "source/fd_io.h"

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
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // The search's reads: the next bytes of the stream, from position() on.
    ImageRead readForward(std::span<std::uint8_t> into);
    std::int64_t position() const { return position_; }

    // The search found its block at `from`, inside what the last forward
    // read brought (still in the caller's buffer): from there on, the bytes
    // are kept for the later phases.
    void keepFrom(std::int64_t from);

    // From now on, of what arrives before the data area, only the bytes
    // from `from` to `to` are kept, and of what was kept, only those from
    // `from` (or `heldFrom`, if lower) to `to`. Until the first call,
    // everything is kept. A read at the stream's own position takes its
    // bytes straight from the stream, keeping none.
    void keepOnly(std::int64_t from, std::int64_t to, std::int64_t heldFrom);

    // The table is loaded: from the data area on, each cluster goes where
    // `placement` puts it, the kept ones of the data area first.
    void startPlacing(std::unique_ptr<const ClusterLinks> table, const PlacementOptions& options);

    // The later phases' reads, at image positions. Only bytes that were kept
    // or placed are ever returned; the stream is read on as far as a read needs.
    ImageRead readAt(std::int64_t position, std::span<std::uint8_t> into);
    ImageCopy copyToFile(std::int64_t position, std::uint64_t count, int fd);

    // Where the data area's clusters go, once placing has started.
    ClusterPlacement* placement() { return placement_.get(); }

    // How many of the `count` bytes from `position` the stream gave before it
    // ended: it is read on through them first. All of them where it stopped
    // with an error, or the run was interrupted: there its end is not known.
    std::uint64_t bytesThere(std::int64_t position, std::uint64_t count);

    // Where and why the stream stopped being readable, if a read failed:
    // once, and only after a read of the later phases needed bytes past that
    // point (the search reads ahead, and what it read past may cost nothing).
    std::optional<StreamStop> takeStopNotice();
    // The same once, needed or not: for a search that found nothing.
    std::optional<StreamStop> takeStop();

    // The first image position that a later phase read although the stream
    // had passed it and put it nowhere, or -1: its read fails with
    // kNotKeptError rather than look like the image's end.
    std::int64_t unkeptReadAt() const { return unkeptReadAt_; }

private:
    static std::int64_t endOf(std::int64_t position, std::uint64_t count);
    void readOnThrough(std::int64_t end);
    std::int64_t clusterEdge(std::int64_t position, bool up) const;
    void arrive(std::int64_t at, std::span<const std::uint8_t> bytes);
    void keep(std::int64_t at, std::span<const std::uint8_t> bytes);
    ImageRead readKept(std::int64_t position, std::span<std::uint8_t> into) const;
    ImageRead readHeld(std::int64_t position, std::span<std::uint8_t> into);
    void stop(int error, std::int64_t at);
    void noteIfNeededPastStop(std::int64_t position, std::uint64_t count);
    bool passedUnkept(std::int64_t position);

    std::span<const std::uint8_t> lastRead_;  // the last forward read, in the caller's buffer
    bool keeping_ = false;        // from the boot sector on
    std::int64_t keptFrom_ = 0;   // image position of the boot sector: nothing before it is kept
    std::int64_t position_ = 0;   // image position of the stream's next byte
    bool ended_ = false;          // the stream gave its last byte, or failed
    int error_ = 0;               // errno of the read that stopped it
    std::int64_t stoppedAt_ = -1;  // with an error: image position of the first byte lost
    bool stopNeeded_ = false;
    bool stopReported_ = false;
    std::int64_t unkeptReadAt_ = -1;
    std::int64_t wantedFrom_ = 0;                   // what is kept before the data area; all until set
    std::int64_t wantedTo_ = kEndOfImage;
    std::map<std::int64_t, std::vector<std::uint8_t>> kept_;  // by image position, none touching
    std::int64_t dataPosition_ = kEndOfImage;       // where placing starts, once it does
    std::int64_t clusterBytes_ = 1;
    std::unique_ptr<ClusterPlacement> placement_;
    std::unique_ptr<StreamReader> reader_;  // reads the stream (owned by the caller); last: its thread ends first
};

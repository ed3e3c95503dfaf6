// Reading a stream forward: what arrives before the data area is kept where
// a later phase will read it, what arrives from there on is placed.
#include "source/stream/stream_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "source/interruption.h"

namespace {

// A stream is read on in steps of this size, whatever a phase asks for, so
// that a folder's small records do not cost a system call each. Every
// cluster size divides it, or is a multiple of it: a step that starts on a
// cluster ends on one.
constexpr std::int64_t kStreamStepBytes = 128 * 1024;
constexpr int kPipeBufferBytes = 1 << 20;  // what an unprivileged process may ask for by default

}  // namespace

std::int64_t StreamSource::endOf(std::int64_t position, std::uint64_t count)
{
    const auto room = static_cast<std::uint64_t>(kEndOfImage - position);
    return position + static_cast<std::int64_t>(std::min(count, room));
}

// A pipe's buffer of 64 KiB makes the writer and gleaner take turns 16
// times a MiB; a larger one lets each run longer. Only a request: a pipe
// that cannot grow, or a stream that is no pipe, is read as it is.
StreamSource::StreamSource(int fd)
{
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBufferBytes);
    reader_ = std::make_unique<StreamReader>(fd);
}

ImageRead StreamSource::readForward(std::span<std::uint8_t> into)
{
    ImageRead result;
    lastRead_ = {};
    while (result.bytes < into.size() && !ended_) {
        const ssize_t got = reader_->read(into.data() + result.bytes, into.size() - result.bytes);
        if (got < 0 && errno == EINTR) {
            if (interrupted()) {
                break;  // the stream is still good; the run is what stops
            }
            continue;
        }
        if (got <= 0) {
            ended_ = true;  // a stream cannot be read again where it failed
            if (got < 0) {
                stop(errno, position_);
            }
            break;
        }
        result.bytes += static_cast<std::size_t>(got);
        position_ += got;
    }
    result.error = result.bytes < into.size() ? error_ : 0;
    lastRead_ = into.first(result.bytes);
    return result;
}

void StreamSource::stop(int error, std::int64_t at)
{
    ended_ = true;
    if (error_ == 0) {
        error_ = error;
        stoppedAt_ = at;
    }
}

void StreamSource::keepFrom(std::int64_t from)
{
    const std::int64_t lastReadAt = position_ - static_cast<std::int64_t>(lastRead_.size());
    const auto skipped = std::clamp(from - lastReadAt, std::int64_t{0}, static_cast<std::int64_t>(lastRead_.size()));
    keeping_ = true;
    keptFrom_ = from;
    keep(from, lastRead_.subspan(static_cast<std::size_t>(skipped)));
}

void StreamSource::keep(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    const std::int64_t from = std::max({at, keptFrom_, wantedFrom_});
    const std::int64_t to = std::min(at + static_cast<std::int64_t>(bytes.size()), wantedTo_);
    if (keeping_ && from < to) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from));
        kept_.emplace(from, std::vector<std::uint8_t>(piece.begin(), piece.end()));
    }
}

void StreamSource::keepOnly(std::int64_t from, std::int64_t to, std::int64_t heldFrom)
{
    wantedFrom_ = from;
    wantedTo_ = to;
    // Kept pieces are cut to what stays; the rest of them goes.
    std::map<std::int64_t, std::vector<std::uint8_t>> staying;
    for (auto& [start, bytes] : kept_) {
        const std::int64_t first = std::max(start, std::min(from, heldFrom));
        const std::int64_t end = std::min(start + static_cast<std::int64_t>(bytes.size()), to);
        if (first < end) {
            staying.emplace(first, std::vector<std::uint8_t>(bytes.begin() + (first - start), bytes.begin() + (end - start)));
        }
    }
    kept_ = std::move(staying);
}

void StreamSource::startPlacing(std::unique_ptr<const ClusterLinks> table, const PlacementOptions& options)
{
    placement_ = std::make_unique<ClusterPlacement>(std::move(table), options);
    dataPosition_ = options.dataPosition;
    clusterBytes_ = options.bytesPerCluster;
    // What the search and the table's load brought of the data area, a
    // cluster at a time as the placement takes it.
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(options.bytesPerCluster));
    for (std::int64_t at = dataPosition_;; at += options.bytesPerCluster) {
        const ImageRead got = readKept(at, cluster);
        if (got.bytes == 0) {
            break;
        }
        placement_->arrive(at, std::span(cluster).first(got.bytes));
        if (got.bytes < cluster.size()) {
            break;
        }
    }
}

void StreamSource::arrive(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    const auto before = static_cast<std::size_t>(std::clamp<std::int64_t>(dataPosition_ - at, 0, static_cast<std::int64_t>(bytes.size())));
    keep(at, bytes.first(before));
    if (placement_ && before < bytes.size()) {
        placement_->arrive(at + static_cast<std::int64_t>(before), bytes.subspan(before));
    }
}

// Placed clusters arrive whole: a read on ends at a cluster's end, and so
// does every step once it is in the data area (the stream may stand inside
// a cluster when placing starts). Before that, a step ends at the data
// area's start.
std::int64_t StreamSource::clusterEdge(std::int64_t position, bool up) const
{
    const std::int64_t size = clusterBytes_;
    if (!placement_ || position <= dataPosition_ || position > kEndOfImage - size) {
        return position;
    }
    const std::int64_t from = position - dataPosition_;
    return dataPosition_ + (up ? (from + size - 1) / size : from / size) * size;
}

void StreamSource::readOnThrough(std::int64_t end)
{
    const std::int64_t target = clusterEdge(end, true);
    if (!keeping_ || position_ >= target || ended_) {
        return;
    }
    std::vector<std::uint8_t> step(static_cast<std::size_t>(kStreamStepBytes));
    while (position_ < target && !ended_ && !interrupted()) {
        const std::int64_t at = position_;
        std::int64_t stepEnd = std::min(target, at + kStreamStepBytes);
        if (at < dataPosition_) {
            stepEnd = std::min(stepEnd, dataPosition_);
        } else if (const std::int64_t edge = clusterEdge(stepEnd, false); edge > at) {
            stepEnd = edge;
        }
        const auto want = static_cast<std::size_t>(stepEnd - at);
        const ImageRead got = readForward(std::span(step).first(want));
        arrive(at, std::span(step).first(got.bytes));
    }
}

std::optional<StreamStop> StreamSource::takeStopNotice()
{
    return stopNeeded_ ? takeStop() : std::nullopt;
}

std::optional<StreamStop> StreamSource::takeStop()
{
    if (error_ == 0 || stopReported_) {
        return std::nullopt;
    }
    stopReported_ = true;
    return StreamStop{stoppedAt_, error_};
}

// A phase that needs bytes past the point where the stream stopped is told
// why, once, before it says what it lost.
void StreamSource::noteIfNeededPastStop(std::int64_t position, std::uint64_t count)
{
    if (error_ != 0 && stoppedAt_ < endOf(position, count)) {
        stopNeeded_ = true;
    }
}

// Past what was kept or placed: where the stream failed, where it just
// ended, or where it passed bytes that went nowhere, which is noted.
bool StreamSource::passedUnkept(std::int64_t position)
{
    const bool passed = position < position_ && (error_ == 0 || position < stoppedAt_);
    if (passed && unkeptReadAt_ < 0) {
        unkeptReadAt_ = position;
    }
    return passed;
}

ImageRead StreamSource::readKept(std::int64_t position, std::span<std::uint8_t> into) const
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        auto piece = kept_.upper_bound(at);
        if (piece == kept_.begin()) {
            break;
        }
        piece = std::prev(piece);
        const std::int64_t held = piece->first + static_cast<std::int64_t>(piece->second.size()) - at;
        if (held <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(held, static_cast<std::int64_t>(into.size() - result.bytes)));
        std::copy_n(piece->second.begin() + (at - piece->first), count, into.begin() + static_cast<std::ptrdiff_t>(result.bytes));
        result.bytes += count;
    }
    return result;
}

ImageRead StreamSource::readHeld(std::int64_t position, std::span<std::uint8_t> into)
{
    const auto before = static_cast<std::size_t>(std::clamp<std::int64_t>(dataPosition_ - position, 0, static_cast<std::int64_t>(into.size())));
    ImageRead got = readKept(position, into.first(before));
    if (got.bytes == before && before < into.size() && placement_) {
        const ImageRead placed = placement_->read(position + static_cast<std::int64_t>(before), into.subspan(before));
        got.bytes += placed.bytes;
        got.error = placed.error;
    }
    return got;
}

ImageRead StreamSource::readAt(std::int64_t position, std::span<std::uint8_t> into)
{
    if (!keeping_) {
        noteIfNeededPastStop(position, into.size());
        return {0, error_};
    }
    if (position < keptFrom_) {
        passedUnkept(position);
        return {0, kNotKeptError};
    }
    ImageRead got;
    if (placement_) {
        readOnThrough(endOf(position, into.size()));
        got = readHeld(position, into);
    } else {
        // Before the data area: what was kept, then the stream's next bytes
        // straight into the caller's buffer (the table's, which is kept
        // nowhere else).
        got = readKept(position, into);
        const std::int64_t at = position + static_cast<std::int64_t>(got.bytes);
        if (got.bytes < into.size() && at >= position_) {
            readOnThrough(at);
            if (position_ == at && !ended_) {
                const ImageRead rest = readForward(into.subspan(got.bytes));
                keep(at, into.subspan(got.bytes, rest.bytes));
                got.bytes += rest.bytes;
            }
        }
    }
    noteIfNeededPastStop(position, into.size());
    if (got.bytes < into.size() && got.error == 0) {
        got.error = passedUnkept(position + static_cast<std::int64_t>(got.bytes)) ? kNotKeptError : error_;
    }
    return got;
}

// A file's data lie in the data area: nothing is copied before it is placed.
ImageCopy StreamSource::copyToFile(std::int64_t position, std::uint64_t count, int fd)
{
    if (!placement_) {
        return {};
    }
    placement_->claim(position, endOf(position, count), fd);
    readOnThrough(endOf(position, count));
    placement_->claim(0, 0);
    noteIfNeededPastStop(position, count);
    ImageCopy copied = placement_->copyTo(position, count, fd);
    if (copied.written < count && copied.writeError == 0) {
        passedUnkept(position + static_cast<std::int64_t>(copied.written));
    }
    return copied;
}

std::uint64_t StreamSource::bytesThere(std::int64_t position, std::uint64_t count)
{
    readOnThrough(endOf(position, count));
    if (!ended_ || error_ != 0) {
        return count;
    }
    return std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(0, position_ - position)));
}

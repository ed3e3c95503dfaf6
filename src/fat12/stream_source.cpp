// Reading a stream forward, and keeping what the later phases will read
// until they have read it.
#include "fat12/stream_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fat12/interruption.h"

namespace {

// A stream is read on in steps of this size, whatever a phase asks for, so
// that 32-byte directory slots do not cost a system call each.
constexpr std::size_t kStreamStepBytes = 128 * 1024;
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
StreamSource::StreamSource(int fd) : fd_(fd)
{
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBufferBytes);
}

StreamSource::~StreamSource() = default;

ImageRead StreamSource::readForward(std::span<std::uint8_t> into)
{
    ImageRead result;
    lastRead_ = {};
    while (result.bytes < into.size() && !ended_) {
        const ssize_t got = ::read(fd_, into.data() + result.bytes, into.size() - result.bytes);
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
    const auto bytes = lastRead_.subspan(static_cast<std::size_t>(std::clamp(from - lastReadAt, std::int64_t{0},
                                                                            static_cast<std::int64_t>(lastRead_.size()))));
    keptFrom_ = from;
    if (const int error = store_.open(); error != 0) {
        stop(error, from);
        return;
    }
    keep(from, bytes);
}

// Keeps the wanted part of `bytes`, which start at image position `at`.
void StreamSource::keep(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    const ByteRange range{at, at + static_cast<std::int64_t>(bytes.size())};
    for (const ByteRange& r : keepEverything_ ? ByteRanges{range} : wanted_.within(range)) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(r.start - at), static_cast<std::size_t>(r.end - r.start));
        const Written put = store_.put(r.start, piece);
        if (put.error != 0) {
            // No room to keep more (a full disk, a file-size limit): what
            // follows cannot be read by the later phases.
            stop(put.error, r.start + static_cast<std::int64_t>(put.bytes));
            return;
        }
    }
}

void StreamSource::keepOnly(const ByteRanges& ranges)
{
    wanted_ = RangeSet(ranges);
    keepEverything_ = false;
    store_.keepOnly(normalized(ranges));
}

// Reads on up to `end`, never past it: a copy that reads on to its own
// bytes takes them straight from the stream, and bytes read past `end` here
// would be kept only if wanted.
void StreamSource::readOnThrough(std::int64_t end)
{
    if (!store_.isOpen() || position_ >= end || ended_) {
        return;
    }
    std::vector<std::uint8_t> step(static_cast<std::size_t>(std::min(static_cast<std::int64_t>(kStreamStepBytes), end - position_)));
    while (position_ < end && !ended_ && !interrupted()) {
        const std::int64_t at = position_;
        const auto want = static_cast<std::size_t>(std::min(static_cast<std::int64_t>(kStreamStepBytes), end - position_));
        const ImageRead got = readForward(std::span(step).first(want));
        keep(at, std::span(step).first(got.bytes));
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

int StreamSource::unkeptRead(std::int64_t position)
{
    if (unkeptReadAt_ < 0) {
        unkeptReadAt_ = position;
    }
    return kNotKeptError;
}

ImageRead StreamSource::readAt(std::int64_t position, std::span<std::uint8_t> into)
{
    if (!store_.isOpen()) {
        noteIfNeededPastStop(position, into.size());
        return {0, error_};
    }
    if (position < keptFrom_) {
        return {0, unkeptRead(position)};
    }
    readOnThrough(endOf(position, into.size()));
    noteIfNeededPastStop(position, into.size());
    // Only bytes that were kept, or copied into a file of the run: a byte
    // the stream never gave must not pass for the image's.
    ImageRead got = readHeld(position, into);
    if (got.bytes < into.size() && got.error == 0) {
        const std::int64_t missing = position + static_cast<std::int64_t>(got.bytes);
        const bool passed = missing < position_ && (error_ == 0 || missing < stoppedAt_);
        // Past what was kept: where the stream failed, where it just ended,
        // or where the plan of what to keep missed a byte.
        got.error = passed ? unkeptRead(missing) : error_;
    }
    return got;
}

ImageRead StreamSource::readHeld(std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const auto rest = into.subspan(result.bytes);
        const auto upTo = [&](std::int64_t held) {
            return rest.first(static_cast<std::size_t>(std::min(held, static_cast<std::int64_t>(rest.size()))));
        };
        ImageRead got;
        if (const std::int64_t kept = store_.coveredFrom(at); kept > 0) {
            got = store_.get(at, upTo(kept));
        } else if (const std::int64_t copied = copied_ ? copied_->heldFrom(at) : 0; copied > 0) {
            got = copied_->readBack(at, upTo(copied));
        } else {
            break;
        }
        result.bytes += got.bytes;
        if (got.error != 0 || got.bytes == 0) {
            result.error = got.error;
            break;
        }
    }
    return result;
}

std::int64_t StreamSource::heldFrom(std::int64_t position) const
{
    if (const std::int64_t kept = store_.coveredFrom(position); kept > 0) {
        return kept;
    }
    return copied_ ? copied_->heldFrom(position) : 0;
}

std::uint64_t StreamSource::bytesThere(std::int64_t position, std::uint64_t count)
{
    readOnThrough(endOf(position, count));
    if (!ended_ || error_ != 0) {
        return count;
    }
    return std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(0, position_ - position)));
}


// Reading a stream forward, and keeping what the later phases will read.
#include "fat12/stream_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fat12/interruption.h"

namespace {

// A stream is read on in steps of this size, whatever a phase asks for, so
// that 32-byte directory slots do not cost a system call each.
constexpr std::size_t kStreamStepBytes = 128 * 1024;
constexpr int kPipeBufferBytes = 1 << 20;  // what an unprivileged process may ask for by default
// A copy to a file goes in steps of this size.
constexpr std::int64_t kCopyStepBytes = 1 << 20;

std::int64_t endOf(std::int64_t position, std::uint64_t count)
{
    const auto room = static_cast<std::uint64_t>(kEndOfImage - position);
    return position + static_cast<std::int64_t>(std::min(count, room));
}

}  // namespace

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
        mostKept_ = std::max(mostKept_, store_.bytes());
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

void StreamSource::countReads(const std::vector<ByteRange>& reads, const ByteRanges& alwaysKept)
{
    reads_.plan(reads);
    alwaysKept_ = normalized(alwaysKept);
}

void StreamSource::readBackFrom(int outputFolder)
{
    copied_ = std::make_unique<CopiedBytes>(outputFolder);
}

void StreamSource::copyingInto(const std::string& outputPath, const FileIdentity& identity)
{
    if (copied_) {
        copied_->copyingInto(outputPath, identity);
    }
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

// A copy needs its bytes only once: what no later read needs is let go
// before the copy starts, so that what arrives during it is not kept at all.
ImageCopy StreamSource::copyToFile(std::int64_t position, std::uint64_t count, int fd)
{
    const std::int64_t end = endOf(position, count);
    // Where the copy starts in its file, where a later read finds its bytes.
    const off_t fileOffset = copied_ ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const ByteRanges done =
        fileOffset >= 0 ? ByteRanges{{position, end}} : without(reads_.read({position, end}), alwaysKept_);
    for (const ByteRange& r : done) {
        wanted_.remove(r);
    }
    ImageCopy copied;
    std::vector<std::uint8_t> buffer;
    while (copied.written < count && !interrupted()) {
        const auto at = position + static_cast<std::int64_t>(copied.written);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyStepBytes, end - at));
        if (const std::size_t moved = spliceToFile(at, want, fd); moved > 0) {
            copied.written += moved;
            continue;
        }
        buffer.resize(want);
        const ImageRead got = readForCopy(at, std::span(buffer).first(want));
        copied.writeError = writeAll(fd, std::span(buffer).first(got.bytes));
        if (copied.writeError != 0) {
            break;  // what reached the file before the failure is unknown; count none of it
        }
        copied.written += got.bytes;
        if (got.bytes < want) {
            break;
        }
    }
    if (fileOffset >= 0) {
        copied_->copied({position, position + static_cast<std::int64_t>(copied.written)}, fileOffset);
    }
    store_.drop(done);
    return copied;
}

// Where none of the bytes is kept or wanted kept, a pipe's pages go
// straight into the file, without passing through gleaner: a pipe is
// otherwise read at half the rate the file is written. Returns how many
// moved; 0 where they cannot (the stream is no pipe, something of them is
// to be kept, or the move failed, which the copy through a buffer then
// tells as a failed read or write).
std::size_t StreamSource::spliceToFile(std::int64_t position, std::size_t count, int fd)
{
    const ByteRange range{position, position + static_cast<std::int64_t>(count)};
    if (!spliceWorks_ || !store_.isOpen() || keepEverything_ || position < keptFrom_ || position < position_ ||
        heldFrom(position) > 0) {
        return 0;
    }
    readOnThrough(position);
    if (ended_ || position_ != position || !wanted_.within(range).empty()) {
        return 0;
    }
    std::size_t moved = 0;
    while (moved < count) {
        const ssize_t n = ::splice(fd_, nullptr, fd, nullptr, count - moved, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
            position_ += n;
        } else if (n == 0) {
            ended_ = true;
            break;
        } else if (errno == EINTR) {
            if (interrupted()) {
                break;
            }
        } else {
            spliceWorks_ = errno != EINVAL && errno != ESPIPE && errno != EBADF && errno != ENOSYS;
            break;
        }
    }
    return moved;
}

ImageRead StreamSource::readForCopy(std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const auto rest = into.subspan(result.bytes);
        ImageRead got;
        if (at >= keptFrom_ && heldFrom(at) > 0) {
            // Held bytes first, and no further: reading on here would pass
            // the copy's own bytes, which are no longer kept.
            got = readHeld(at, rest);
            result.bytes += got.bytes;
            if (got.error != 0 || got.bytes == 0) {
                result.error = got.error;
                break;
            }
            continue;
        }
        if (store_.isOpen() && at >= keptFrom_ && at >= position_ && !ended_) {
            readOnThrough(at);
        }
        if (store_.isOpen() && at >= keptFrom_ && position_ == at && !ended_) {
            got = readForward(rest);
            keep(at, rest.first(got.bytes));
            noteIfNeededPastStop(at, rest.size());
        } else {
            got = readAt(at, rest);
        }
        result.bytes += got.bytes;
        if (got.bytes < rest.size()) {
            result.error = got.error;
            break;
        }
    }
    return result;
}

std::uint64_t StreamSource::bytesThere(std::int64_t position, std::uint64_t count)
{
    readOnThrough(endOf(position, count));
    if (!ended_ || error_ != 0) {
        return count;
    }
    return std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(0, position_ - position)));
}


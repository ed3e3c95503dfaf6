// Reading a stream forward, and keeping what the later phases will read.
#include "fat12/stream_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat12/interruption.h"

namespace {

// A stream is read on in steps of this size, whatever a phase asks for, so
// that 32-byte directory slots do not cost a system call each.
constexpr std::size_t kStreamStepBytes = 128 * 1024;

int createKeptFile()
{
    const int fd = ::memfd_create("gleaner-image", MFD_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    // Where memory files are not to be had: a temporary file, deleted
    // already, that lives on as long as its descriptor.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return -1;
    }
    const int kept = ::dup(::fileno(file));
    std::fclose(file);
    return kept;
}

std::int64_t endOf(std::int64_t position, std::uint64_t count)
{
    const auto room = static_cast<std::uint64_t>(kEndOfImage - position);
    return position + static_cast<std::int64_t>(std::min(count, room));
}

}  // namespace

StreamSource::~StreamSource()
{
    if (keptFd_ >= 0) {
        ::close(keptFd_);
    }
}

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
    keptFd_ = createKeptFile();
    keptFrom_ = from;
    if (keptFd_ < 0) {
        stop(errno, from);
        return;
    }
    keep(from, bytes);
}

// Appends the wanted part of `bytes`, which start at image position `at`,
// to the kept file. The kept ranges lie one after another there, in the
// order of the stream, so that the file's size is what is kept, however far
// apart the ranges lie in the image: a file-size limit or a full disk bites
// only when that much is kept.
void StreamSource::keep(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    const ByteRanges arrived{{at, at + static_cast<std::int64_t>(bytes.size())}};
    for (const ByteRange& r : keepEverything_ ? arrived : intersection(arrived, wanted_)) {
        const auto piece = bytes.subspan(static_cast<std::size_t>(r.start - at), static_cast<std::size_t>(r.end - r.start));
        const Written put = pwriteAll(keptFd_, keptFileBytes_, piece);
        appendKept({r.start, r.start + static_cast<std::int64_t>(put.bytes)});
        if (put.error != 0) {
            // No room to keep more (a full disk, a file-size limit): what
            // follows cannot be read by the later phases.
            stop(put.error, r.start + static_cast<std::int64_t>(put.bytes));
            return;
        }
    }
}

void StreamSource::appendKept(ByteRange range)
{
    if (range.end <= range.start) {
        return;
    }
    if (!kept_.empty() && kept_.back().end == range.start) {
        kept_.back().end = range.end;
    } else {
        kept_.push_back(range);
        keptOffsets_.push_back(keptFileBytes_);
    }
    keptFileBytes_ += range.end - range.start;
}

std::int64_t StreamSource::keptFileOffset(std::int64_t position) const
{
    const auto after = std::upper_bound(kept_.begin(), kept_.end(), position,
                                        [](std::int64_t p, const ByteRange& r) { return p < r.start; });
    const auto index = static_cast<std::size_t>(after - kept_.begin()) - 1;
    return keptOffsets_[index] + (position - kept_[index].start);
}

// Moves `count` kept bytes from `from` down to `to` in the kept file, front
// to back, so that no byte is overwritten before it has moved. Returns 0 or
// the errno of the failure.
int StreamSource::moveKeptBytes(std::int64_t from, std::int64_t to, std::int64_t count)
{
    constexpr auto kChunk = static_cast<std::int64_t>(kStreamStepBytes);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, kChunk)));
    for (std::int64_t done = 0; done < count;) {
        const auto part = std::span(chunk).first(static_cast<std::size_t>(std::min(count - done, kChunk)));
        const ImageRead got = preadFully(keptFd_, from + done, part);
        if (got.bytes < part.size()) {
            return got.error != 0 ? got.error : EIO;
        }
        if (const Written put = pwriteAll(keptFd_, to + done, part); put.error != 0) {
            return put.error;
        }
        done += static_cast<std::int64_t>(part.size());
    }
    return 0;
}

void StreamSource::keepOnly(const ByteRanges& ranges)
{
    wanted_ = normalized(ranges);
    keepEverything_ = false;
    // What is still wanted moves to the front of the kept file, in order,
    // and the file is cut behind it: what is let go costs nothing more.
    ByteRanges packed;
    std::vector<std::int64_t> packedOffsets;
    std::int64_t end = 0;
    for (const ByteRange& r : intersection(kept_, wanted_)) {
        const std::int64_t from = keptFileOffset(r.start);
        if (const int error = from == end ? 0 : moveKeptBytes(from, end, r.end - r.start); error != 0) {
            stop(error, r.start);  // what did not move is not kept
            break;
        }
        packed.push_back(r);
        packedOffsets.push_back(end);
        end += r.end - r.start;
    }
    if (keptFd_ >= 0) {
        ::ftruncate(keptFd_, end);  // only memory if it fails: the bytes past the end are never read
    }
    kept_ = std::move(packed);
    keptOffsets_ = std::move(packedOffsets);
    keptFileBytes_ = end;
}

void StreamSource::readOnThrough(std::int64_t end)
{
    if (keptFd_ < 0 || position_ >= end || ended_) {
        return;
    }
    std::vector<std::uint8_t> step(kStreamStepBytes);
    while (position_ < end && !ended_ && !interrupted()) {
        const std::int64_t at = position_;
        const ImageRead got = readForward(step);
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
    if (keptFd_ < 0) {
        noteIfNeededPastStop(position, into.size());
        return {0, error_};
    }
    if (position < keptFrom_) {
        return {0, unkeptRead(position)};
    }
    readOnThrough(endOf(position, into.size()));
    noteIfNeededPastStop(position, into.size());
    // Only bytes that were kept: a byte the stream never gave must not pass
    // for the image's.
    const auto covered = static_cast<std::size_t>(
        std::min<std::int64_t>(coveredFrom(kept_, position), static_cast<std::int64_t>(into.size())));
    ImageRead got = covered == 0 ? ImageRead{} : preadFully(keptFd_, keptFileOffset(position), into.first(covered));
    if (got.bytes < into.size() && got.error == 0) {
        const std::int64_t missing = position + static_cast<std::int64_t>(got.bytes);
        const bool passed = missing < position_ && (error_ == 0 || missing < stoppedAt_);
        // Past what was kept: where the stream failed, where it just ended,
        // or where the plan of what to keep missed a byte.
        got.error = passed ? unkeptRead(missing) : error_;
    }
    return got;
}

ImageCopy StreamSource::copyToFile(std::int64_t position, std::uint64_t count, int fd)
{
    return copyThroughBuffer([this](std::int64_t at, std::span<std::uint8_t> into) { return readAt(at, into); },
                             position, count, fd);
}

std::uint64_t StreamSource::bytesThere(std::int64_t position, std::uint64_t count)
{
    readOnThrough(endOf(position, count));
    if (!ended_ || error_ != 0) {
        return count;
    }
    return std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(0, position_ - position)));
}

std::int64_t StreamSource::keptBytes() const
{
    return totalBytes(kept_);
}

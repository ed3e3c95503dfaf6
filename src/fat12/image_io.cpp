// Every read of the image: positioned reads of files and devices, forward
// reads of streams, and what a stream leaves behind for the later phases.
#include "fat12/image_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "fat12/output_file.h"

namespace {

void warnIfNeededPastStop(const ImageState& state, std::int64_t position, std::uint64_t count);

constexpr std::size_t kCopyBufferBytes = 16384;
// A stream is read on in steps of this size, whatever a phase asks for, so
// that 32-byte directory slots do not cost a system call each.
constexpr std::size_t kStreamStepBytes = 128 * 1024;

// Reads from `fd` at `offset` until `into` is full, the end or a failure.
ImageRead preadFully(int fd, std::int64_t offset, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const ssize_t got = ::pread(fd, into.data() + result.bytes, into.size() - result.bytes,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(result.bytes)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.error = errno;
            break;
        }
        if (got == 0) {
            break;  // the end of the image
        }
        result.bytes += static_cast<std::size_t>(got);
    }
    return result;
}

void stopStream(StreamKeep& stream, int error, std::int64_t at)
{
    stream.ended = true;
    stream.error = error;
    stream.stoppedAt = at;
}

// A stream's next bytes, as many as `into` holds or the stream still gives.
ImageRead readForward(StreamKeep& stream, int fd, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size() && !stream.ended) {
        const ssize_t got = ::read(fd, into.data() + result.bytes, into.size() - result.bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            stream.ended = true;  // a pipe cannot be read again where it failed
            if (got < 0) {
                stopStream(stream, errno, stream.streamPosition);
            }
            break;
        }
        result.bytes += static_cast<std::size_t>(got);
        stream.streamPosition += got;
    }
    result.error = result.bytes < into.size() ? stream.error : 0;
    return result;
}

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

bool appendToKeptFile(StreamKeep& stream, std::int64_t position, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(stream.keptFd, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(position - stream.keptFrom + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // No room to keep more (a full disk, a file-size limit): what
            // follows cannot be read by the later phases.
            stopStream(stream, put < 0 ? errno : ENOSPC, position + static_cast<std::int64_t>(done));
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads the stream on, into the kept file, until it holds `end` or the stream stops.
void keepStreamThrough(const ImageState& state, std::int64_t end)
{
    StreamKeep& stream = state.stream;
    if (stream.keptFd < 0 || stream.streamPosition >= end || stream.ended) {
        return;
    }
    std::vector<std::uint8_t> step(kStreamStepBytes);
    while (stream.streamPosition < end && !stream.ended) {
        const std::int64_t at = stream.streamPosition;
        const ImageRead got = readForward(stream, state.imageFd, step);
        if (!appendToKeptFile(stream, at, std::span(step).first(got.bytes))) {
            return;
        }
    }
}

// Where the bytes of an image position can be read with pread: the image
// itself, or for a stream the kept file. -1 when the position was never kept.
struct Location {
    int fd = -1;
    std::int64_t offset = 0;
};

Location locate(const ImageState& state, std::int64_t position, std::uint64_t count)
{
    if (position < 0) {
        return {};
    }
    if (!state.imageIsStream) {
        return {state.imageFd, position};
    }
    const auto end = position + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - position)));
    if (position < state.stream.keptFrom) {
        return {};
    }
    keepStreamThrough(state, end);
    return {state.stream.keptFd, position - state.stream.keptFrom};
}

// A phase that needs bytes past the point where a stream stopped is told
// why, once, before it says what it lost.
void warnIfNeededPastStop(const ImageState& state, std::int64_t position, std::uint64_t count)
{
    const StreamKeep& stream = state.stream;
    if (stream.error != 0 && stream.stoppedAt < position + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                               count, std::numeric_limits<std::int32_t>::max()))) {
        warnIfStreamStopped(state);
    }
}

// Copies through one bounded buffer: the way that works on every source, and
// the one that finds where the image ends or stops being readable.
ImageCopy copyThroughBuffer(const ImageState& state, std::int64_t position, std::uint64_t count, int fd)
{
    std::array<std::uint8_t, kCopyBufferBytes> buffer;
    ImageCopy result;
    while (result.written < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - result.written, buffer.size()));
        const ImageRead got = readImageAt(state, position + static_cast<std::int64_t>(result.written),
                                          std::span(buffer).first(want));
        result.writeError = writeAll(fd, std::span(buffer).first(got.bytes));
        if (result.writeError != 0) {
            return result;  // what reached the file before the failure is unknown; count none of it
        }
        result.written += got.bytes;
        if (got.bytes < want) {
            break;
        }
    }
    return result;
}

}  // namespace

int openImage(const char* path, ImageState& state)
{
    if (path == nullptr) {
        return ENOENT;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    const int failure = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (failure != 0) {
        ::close(fd);
        return failure;
    }
    state.imageFd = fd;
    state.imageIdentity = {info.st_dev, info.st_ino};
    // Character devices (/dev/null, /dev/zero, a terminal, a tape) may accept
    // lseek yet ignore it, so they are read forward like a pipe.
    state.imageIsStream = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    state.imageMayHaveHoles = S_ISREG(info.st_mode);
    return 0;
}

void closeImage(ImageState& state)
{
    if (state.stream.keptFd >= 0) {
        ::close(state.stream.keptFd);
        state.stream.keptFd = -1;
    }
    if (state.imageFd >= 0) {
        ::close(state.imageFd);
        state.imageFd = -1;
    }
}

std::int64_t knownImageSize(const ImageState& state)
{
    struct stat info {};
    if (state.imageIsStream || ::fstat(state.imageFd, &info) != 0) {
        return -1;
    }
    if (S_ISREG(info.st_mode)) {
        return info.st_size;
    }
    const off_t end = ::lseek(state.imageFd, 0, SEEK_END);  // a block device's size
    return end > 0 ? end : -1;
}

void warnIfStreamStopped(const ImageState& state)
{
    StreamKeep& stream = state.stream;
    if (!state.imageIsStream || stream.error == 0 || stream.stopReported) {
        return;
    }
    stream.stopReported = true;
    std::cout << "Warning: the image could not be read past byte " << stream.stoppedAt << ": "
              << std::strerror(stream.error) << ".\n";
}

ImageRead readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into)
{
    const Location at = locate(state, position, into.size());
    warnIfNeededPastStop(state, position, into.size());
    if (at.fd < 0) {
        return {0, state.imageIsStream ? state.stream.error : 0};
    }
    ImageRead got = preadFully(at.fd, at.offset, into);
    if (state.imageIsStream && got.bytes < into.size() && got.error == 0) {
        got.error = state.stream.error;  // the kept part ends where the stream failed
    }
    return got;
}

ImageRead readStreamForward(ImageState& state, std::span<std::uint8_t> into)
{
    return readForward(state.stream, state.imageFd, into);
}

void keepStreamFrom(ImageState& state, std::int64_t position, std::span<const std::uint8_t> bytes)
{
    StreamKeep& stream = state.stream;
    stream.keptFd = createKeptFile();
    stream.keptFrom = position;
    if (stream.keptFd < 0) {
        stopStream(stream, errno, position);
        return;
    }
    appendToKeptFile(stream, position, bytes);
}

std::int64_t nextDataPosition(const ImageState& state, std::int64_t position)
{
    if (!state.imageMayHaveHoles) {
        return position;
    }
    const off_t data = ::lseek(state.imageFd, static_cast<off_t>(position), SEEK_DATA);
    if (data >= 0) {
        return data;
    }
    return errno == ENXIO ? -1 : position;
}

std::int64_t nextHolePosition(const ImageState& state, std::int64_t position)
{
    if (!state.imageMayHaveHoles) {
        return std::numeric_limits<std::int64_t>::max();
    }
    const off_t hole = ::lseek(state.imageFd, static_cast<off_t>(position), SEEK_HOLE);
    return hole >= 0 ? hole : std::numeric_limits<std::int64_t>::max();
}

// The kernel copies where it can: no pass through user space, and only bytes
// that exist in the image. Where it stops short (the end of the image; a file
// system or device that cannot; a failing read or write), the buffered copy
// takes over the rest: it finds the end of the image for itself, and tells a
// failed read from a failed write.
ImageCopy copyImageToFile(const ImageState& state, std::int64_t position, std::uint64_t count, int fd)
{
    ImageCopy result;
    const Location at = locate(state, position, count);
    warnIfNeededPastStop(state, position, count);
    if (at.fd < 0) {
        return result;
    }
    auto from = static_cast<off_t>(at.offset);
    while (result.written < count) {
        const ssize_t moved = ::copy_file_range(at.fd, &from, fd, nullptr, count - result.written, 0);
        if (moved > 0) {
            result.written += static_cast<std::uint64_t>(moved);
        } else if (moved == 0 || errno != EINTR) {
            break;
        }
    }
    if (result.written < count) {
        const ImageCopy rest = copyThroughBuffer(state, position + static_cast<std::int64_t>(result.written),
                                                 count - result.written, fd);
        result.written += rest.written;
        result.writeError = rest.writeError;
    }
    return result;
}

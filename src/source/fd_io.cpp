// Whole transfers on descriptors.
#include "source/fd_io.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "source/interruption.h"

// Turns partial pread, write and pwrite calls into whole transfers that report how far they got or
// why they stopped. Both write functions pass their system call to one shared loop, and the
// buffered copy pairs a caller's read function with the plain write. Reads name their offset
// explicitly, so they leave the descriptor's own file position alone.
ImageRead preadFully(int fd, std::int64_t offset, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const ssize_t got = ::pread(fd, into.data() + result.bytes, into.size() - result.bytes,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(result.bytes)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Bytes that arrived before the failure stay counted, so a result can hold both data and
        // an error.
        if (got < 0) {
            result.error = errno;
            break;
        }
        if (got == 0) {
            break;  // the end of the file
        }
        result.bytes += static_cast<std::size_t>(got);
    }
    return result;
}

namespace {

constexpr std::size_t kCopyBufferBytes = 16384;

// Writes through `put` until all of `bytes` went or it fails.
template <typename Put>
Written putAll(std::span<const std::uint8_t> bytes, Put put)
{
    Written result;
    while (result.bytes < bytes.size()) {
        // The running count goes along because pwrite must add it to its offset; plain write
        // ignores it, as the descriptor's position advances by itself.
        const ssize_t written = put(bytes.data() + result.bytes, bytes.size() - result.bytes, result.bytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            result.error = written < 0 ? errno : EIO;  // no progress on a non-empty write: never spin on it
            break;
        }
        result.bytes += static_cast<std::size_t>(written);
    }
    return result;
}

}  // namespace

int writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    return putAll(bytes, [fd](const std::uint8_t* from, std::size_t count, std::size_t) {
        return ::write(fd, from, count);
    }).error;
}

Written pwriteAll(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes)
{
    return putAll(bytes, [fd, offset](const std::uint8_t* from, std::size_t count, std::size_t done) {
        return ::pwrite(fd, from, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

ImageCopy copyThroughBuffer(const PositionedRead& read, std::int64_t position, std::uint64_t count, int fd)
{
    std::array<std::uint8_t, kCopyBufferBytes> buffer;
    ImageCopy result;
    while (result.written < count && !interrupted()) {
        // A count of 40000 goes as 16384, 16384 and 7232 bytes.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - result.written, buffer.size()));
        const ImageRead got = read(position + static_cast<std::int64_t>(result.written), std::span(buffer).first(want));
        // Whatever arrived ahead of a read error is still written. The read error itself is not
        // passed on: the copy just comes out short, with writeError 0.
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

std::size_t descriptorShare(std::size_t fewest, std::size_t most)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return most;
    }
    // A soft limit of 1024 offers 256, then cut to the bounds; `fewest` must not exceed `most`, or
    // clamp is undefined.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), fewest, most);
}

// Positioned reads of the image: every reader names the absolute offset it wants.
#include "fat12/image_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>

#include "fat12/output_file.h"

namespace {

constexpr std::size_t kCopyBufferBytes = 16384;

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

ImageRead readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    if (position < 0) {
        return result;
    }
    while (result.bytes < into.size()) {
        const ssize_t got = ::pread(state.imageFd, into.data() + result.bytes, into.size() - result.bytes,
                                    static_cast<off_t>(position + static_cast<std::int64_t>(result.bytes)));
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

// The kernel copies where it can: no pass through user space, and only bytes
// that exist in the image. Where it stops short (the end of the image; a file
// system or device that cannot; a failing read or write), the buffered copy
// takes over the rest: it finds the end of the image for itself, and tells a
// failed read from a failed write.
ImageCopy copyImageToFile(const ImageState& state, std::int64_t position, std::uint64_t count, int fd)
{
    ImageCopy result;
    if (position < 0) {
        return result;
    }
    auto from = static_cast<off_t>(position);
    while (result.written < count) {
        const ssize_t moved = ::copy_file_range(state.imageFd, &from, fd, nullptr, count - result.written, 0);
        if (moved > 0) {
            result.written += static_cast<std::uint64_t>(moved);
        } else if (moved == 0 || errno != EINTR) {
            break;
        }
    }
    if (result.written < count) {
        const ImageCopy rest = copyThroughBuffer(state, static_cast<std::int64_t>(from), count - result.written, fd);
        result.written += rest.written;
        result.writeError = rest.writeError;
    }
    return result;
}

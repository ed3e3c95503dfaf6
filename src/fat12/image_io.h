// The single place where the image is opened and read: positioned reads,
// forward reads of a stream, and copies of image bytes to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fat12/image_state.h"

// Opens the image read-only and decides how it can be read: at positions (a
// regular file, a block device) or only forward (a pipe, a character device,
// a FIFO, a socket, a terminal). Returns 0, or the errno of the failure:
// EISDIR for a directory, which opens read-only on Linux but is no image.
// A FIFO with no writer waits here, as cat does.
int openImage(const char* path, ImageState& state);
void closeImage(ImageState& state);

// The image's size in bytes where it is known before reading (a file, a block
// device); -1 for a stream.
std::int64_t knownImageSize(const ImageState& state);

// What one read brought in. A failing card gives read errors in the middle
// of an image, so a failure is told apart from the image's end.
struct ImageRead {
    std::size_t bytes = 0;  // how many arrived, from the position on
    int error = 0;          // errno of the read that failed; 0 when the image just ended there
    bool failed() const { return error != 0; }
};

// Reads up to into.size() bytes at an absolute position of the image. Fewer
// than asked means the image ends there (error 0) or cannot be read past that
// point (error set); callers decide what that means for them, and never look
// at the bytes past the count. On a stream, only positions from the kept
// boot sector on can be read; the stream is read on as far as the read needs.
ImageRead readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into);

// Streams only: says once, on the report, where and why the stream stopped
// being readable ("Warning: the image could not be read past byte N: ..."),
// if it did. Reads and copies that need bytes past that point say it
// themselves; the search, which reads ahead, leaves it to them.
void warnIfStreamStopped(const ImageState& state);

// Streams only: the next bytes of the stream, from stream.streamPosition on.
ImageRead readStreamForward(ImageState& state, std::span<std::uint8_t> into);

// Streams only: keeps `bytes`, which the search has just read and which start
// at image position `position` and run up to the stream's position, as the
// first bytes of what the later phases can read.
void keepStreamFrom(ImageState& state, std::int64_t position, std::span<const std::uint8_t> bytes);

// Positioned images only: the first position from `position` on that may hold
// data other than zeros (the next data extent of a sparse file), or -1 when
// nothing but holes follows. Where the system cannot tell, `position` itself.
std::int64_t nextDataPosition(const ImageState& state, std::int64_t position);
// The first hole from `position` on (the image's size where none is nearer);
// where the system cannot tell, the largest position.
std::int64_t nextHolePosition(const ImageState& state, std::int64_t position);

struct ImageCopy {
    std::uint64_t written = 0;  // bytes of the image that reached the file, in order
    int writeError = 0;         // errno of a failed write; 0 when none failed
};

// Copies up to `count` bytes from an image position to the file `fd`. Stops
// early where the image ends or cannot be read, having written exactly the
// bytes that were read; a failed write stops it too.
ImageCopy copyImageToFile(const ImageState& state, std::int64_t position, std::uint64_t count, int fd);

// The single place where the image is read: positioned reads and copies to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fat12/image_state.h"

// What one positioned read brought in. A failing card gives read errors in
// the middle of an image, so a failure is told apart from the image's end.
struct ImageRead {
    std::size_t bytes = 0;  // how many arrived, from the position on
    int error = 0;          // errno of the read that failed; 0 when the image just ended there
    bool failed() const { return error != 0; }
};

// Reads up to into.size() bytes at an absolute position of the image. Fewer
// than asked means the image ends there (error 0) or cannot be read past that
// point (error set); callers decide what that means for them, and never look
// at the bytes past the count.
ImageRead readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into);

struct ImageCopy {
    std::uint64_t written = 0;  // bytes of the image that reached the file, in order
    int writeError = 0;         // errno of a failed write; 0 when none failed
};

// Copies up to `count` bytes from an image position to the file `fd`. Stops
// early where the image ends or cannot be read, having written exactly the
// bytes that were read; a failed write stops it too.
ImageCopy copyImageToFile(const ImageState& state, std::int64_t position, std::uint64_t count, int fd);

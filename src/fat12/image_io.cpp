// Positioned reads of the image: every reader names the absolute offset it wants.
#include "fat12/image_io.h"

#include <cerrno>
#include <unistd.h>

std::size_t readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into)
{
    if (position < 0) {
        return 0;
    }
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::pread(state.imageFd, into.data() + filled, into.size() - filled,
                                    static_cast<off_t>(position + static_cast<std::int64_t>(filled)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // end of the image, or a read error: both end what can be recovered here
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

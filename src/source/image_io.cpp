// Opening the image, and reading a file or a device at positions.
#include "source/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "source/interruption.h"

namespace {

// The kernel's copy goes in steps of this size, so that a run asked to stop
// does so within one step of a long file.
constexpr std::uint64_t kKernelCopyStepBytes = 8 << 20;
constexpr std::uint64_t kBufferedCopyBytes = 16 * 1024;

}  // namespace

ImageRead PositionedSource::readAt(std::int64_t position, std::span<std::uint8_t> into) const
{
    if (position < 0) {
        return {};
    }
    return preadFully(fd_, position, into);
}

std::int64_t PositionedSource::nextDataPosition(std::int64_t position) const
{
    if (!mayHaveHoles_) {
        return position;
    }
    const off_t data = ::lseek(fd_, static_cast<off_t>(position), SEEK_DATA);
    if (data >= 0) {
        return data;
    }
    return errno == ENXIO ? -1 : position;
}

std::int64_t PositionedSource::nextHolePosition(std::int64_t position) const
{
    if (!mayHaveHoles_) {
        return kEndOfImage;
    }
    const off_t hole = ::lseek(fd_, static_cast<off_t>(position), SEEK_HOLE);
    return hole >= 0 ? hole : kEndOfImage;
}

void PositionedSource::adviseSequential() const
{
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // only advice: nothing to do if it is not taken
}

std::int64_t PositionedSource::knownSize() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return -1;
    }
    if (S_ISREG(info.st_mode)) {
        return info.st_size;
    }
    const off_t end = ::lseek(fd_, 0, SEEK_END);  // a block device's size
    return end > 0 ? end : -1;
}

// The kernel copies where it can: no pass through user space, and only bytes
// that exist in the image. Where it stops short (the end of the image; a file
// system or device that cannot; a failing read or write), the buffered copy
// takes over the rest: it finds the end of the image for itself, and tells a
// failed read from a failed write.
ImageCopy PositionedSource::copyToFile(std::int64_t position, std::uint64_t count, int fd) const
{
    ImageCopy result;
    if (position < 0) {
        return result;
    }
    auto from = static_cast<off_t>(position);
    // A piece that one buffer holds goes through it: for a few KiB, one read
    // and one write cost less than setting up the kernel's copy.
    const bool small = count <= kBufferedCopyBytes;
    while (!small && result.written < count && !interrupted()) {
        const std::uint64_t step = std::min<std::uint64_t>(count - result.written, kKernelCopyStepBytes);
        const ssize_t moved = ::copy_file_range(fd_, &from, fd, nullptr, step, 0);
        if (moved > 0) {
            result.written += static_cast<std::uint64_t>(moved);
        } else if (moved == 0 || errno != EINTR) {
            break;
        }
    }
    if (result.written < count && !interrupted()) {
        const ImageCopy rest = copyThroughBuffer(
            [this](std::int64_t at, std::span<std::uint8_t> into) { return readAt(at, into); },
            position + static_cast<std::int64_t>(result.written), count - result.written, fd);
        result.written += rest.written;
        result.writeError = rest.writeError;
    }
    return result;
}

ImageSource::~ImageSource()
{
    kind_.emplace<std::monostate>();  // a stream's kept copy goes first
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int ImageSource::open(const char* path)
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
    fd_ = fd;
    identity_ = {info.st_dev, info.st_ino};
    blockDevice_ = S_ISBLK(info.st_mode);
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        kind_.emplace<PositionedSource>(fd, S_ISREG(info.st_mode));
    } else {
        kind_.emplace<StreamSource>(fd);
    }
    return 0;
}

ImageRead ImageSource::readAt(std::int64_t position, std::span<std::uint8_t> into)
{
    if (StreamSource* s = stream()) {
        return s->readAt(position, into);
    }
    return positioned() != nullptr ? positioned()->readAt(position, into) : ImageRead{};
}

ImageCopy ImageSource::copyToFile(std::int64_t position, std::uint64_t count, int fd)
{
    if (StreamSource* s = stream()) {
        return s->copyToFile(position, count, fd);
    }
    return positioned() != nullptr ? positioned()->copyToFile(position, count, fd) : ImageCopy{};
}

std::uint64_t ImageSource::bytesThere(std::int64_t position, std::uint64_t count)
{
    if (StreamSource* s = stream()) {
        return s->bytesThere(position, count);
    }
    const std::int64_t size = positionedSize();
    if (size < 0) {
        return count;
    }
    return std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(0, size - position)));
}

std::int64_t ImageSource::positionedSize()
{
    if (!sizeKnown_) {
        size_ = positioned() != nullptr ? positioned()->knownSize() : -1;
        sizeKnown_ = true;
    }
    return size_;
}

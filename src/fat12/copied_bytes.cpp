// Reading a stream's copied bytes back from the files that hold them.
#include "fat12/copied_bytes.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Only below the output folder and through no link: a link planted in the
// output tree since the file was written must not lead the read elsewhere.
int openBeneath(int folder, const std::string& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) {
            return static_cast<int>(fd);
        }
    }
}

}  // namespace

CopiedBytes::~CopiedBytes()
{
    if (openFd_ >= 0) {
        ::close(openFd_);
    }
}

void CopiedBytes::copyingInto(const std::string& outputPath, const FileIdentity& identity)
{
    files_.push_back({outputPath, identity});
}

void CopiedBytes::copied(ByteRange image, std::int64_t fileOffset)
{
    if (files_.empty() || image.end <= image.start) {
        return;
    }
    // Only the gaps between the stretches held already: the first file that
    // took a byte is where it is read back from.
    std::int64_t at = image.start;
    auto next = stretches_.upper_bound(at);
    if (next != stretches_.begin() && std::prev(next)->second.end > at) {
        at = std::prev(next)->second.end;
    }
    while (at < image.end) {
        const std::int64_t gapEnd = next == stretches_.end() ? image.end : std::min(image.end, next->first);
        if (at < gapEnd) {
            stretches_.emplace_hint(next, at, Stretch{gapEnd, fileOffset + (at - image.start), files_.size() - 1});
        }
        if (next == stretches_.end()) {
            break;
        }
        at = std::max(at, next->second.end);
        ++next;
    }
}

std::int64_t CopiedBytes::heldFrom(std::int64_t position) const
{
    auto s = stretches_.upper_bound(position);
    if (s == stretches_.begin()) {
        return 0;
    }
    --s;
    std::int64_t at = position;
    for (; s != stretches_.end() && s->first <= at && s->second.end > at; ++s) {
        at = s->second.end;
    }
    return at - position;
}

int CopiedBytes::openFile(std::size_t file)
{
    if (openFd_ >= 0 && openIndex_ == file) {
        return openFd_;
    }
    if (openFd_ >= 0) {
        ::close(openFd_);
        openFd_ = -1;
    }
    const int fd = openBeneath(outputFolder_, files_[file].path);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || FileIdentity{info.st_dev, info.st_ino} != files_[file].identity) {
        ::close(fd);
        errno = ESTALE;  // another file has that name now
        return -1;
    }
    openFd_ = fd;
    openIndex_ = file;
    return fd;
}

ImageRead CopiedBytes::readBack(std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const auto next = stretches_.upper_bound(at);
        if (next == stretches_.begin() || std::prev(next)->second.end <= at) {
            break;
        }
        const std::int64_t start = std::prev(next)->first;
        const Stretch& stretch = std::prev(next)->second;
        const int fd = openFile(stretch.file);
        if (fd < 0) {
            result.error = errno;
            break;
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(stretch.end - at, static_cast<std::int64_t>(into.size() - result.bytes)));
        const ImageRead got = preadFully(fd, stretch.fileOffset + (at - start), into.subspan(result.bytes, count));
        result.bytes += got.bytes;
        if (got.bytes < count) {
            result.error = got.error != 0 ? got.error : EIO;  // the file came short of what was written
            break;
        }
    }
    return result;
}

// Output files: regular files only, created without following links.
#include "fat12/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int reasonNotToWrite(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return ELOOP;
    }
    if (S_ISDIR(mode)) {
        return EISDIR;
    }
    return EEXIST;  // a FIFO, socket or device: something that is not ours to replace
}

}  // namespace

OutputFile createOutputFile(const std::string& name)
{
    const char* path = name.c_str();  // stops at the first 0x00 byte of the name
    struct stat existing {};
    if (::lstat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return {-1, reasonNotToWrite(existing.st_mode)};
    }
    // O_NOFOLLOW and O_NONBLOCK still hold if the name changes between the
    // check above and the open: a link is refused and a FIFO cannot block us.
    // O_TRUNC empties regular files only; the system ignores it for others.
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {-1, errno};
    }
    struct stat opened {};
    int error = 0;
    if (::fstat(fd, &opened) != 0) {
        error = errno;
    } else if (!S_ISREG(opened.st_mode)) {
        error = reasonNotToWrite(opened.st_mode);
    }
    if (error != 0) {
        ::close(fd);
        return {-1, error};
    }
    return {fd, 0};
}

int writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;  // no progress on a non-empty write: never spin on it
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

int closeOutputFile(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

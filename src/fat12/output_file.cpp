// Output files: regular files only, created without following links, never the image.
#include "fat12/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string whatIsInTheWay(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return "a symbolic link of that name is in the way";
    }
    if (S_ISDIR(mode)) {
        return "a directory of that name is in the way";
    }
    return "a FIFO, socket or device of that name is in the way";
}

// The open's own failures, in the same words where the cause is the same.
std::string reasonOpenFailed(int error)
{
    if (error == ELOOP) {
        return whatIsInTheWay(S_IFLNK);  // O_NOFOLLOW met a link that appeared after the check
    }
    if (error == EISDIR) {
        return whatIsInTheWay(S_IFDIR);
    }
    if (error == ENXIO) {
        return whatIsInTheWay(S_IFIFO);  // a FIFO with no reader, made after the check
    }
    return std::strerror(error);
}

// Why the open file must not be emptied and written, or "" when it may.
std::string reasonNotToWrite(const struct stat& opened, const FileIdentity& image, const RunFiles& written)
{
    if (!S_ISREG(opened.st_mode)) {
        return whatIsInTheWay(opened.st_mode);
    }
    const FileIdentity identity{opened.st_dev, opened.st_ino};
    if (identity == image) {
        return "it is the image being read";
    }
    if (written.identities.count(identity) != 0) {
        return "a file of this run has that name";  // only if the name changed since it was chosen
    }
    return {};
}

// A file that holds something and that another descriptor has open may be
// the image under a name this run cannot see: the file behind a pipe that
// cat feeds, behind a loop device, or behind process substitution. Linux
// grants a write lease only while no other descriptor of the file is open.
// Where leases are not to be had (a file system without them, a file of
// another user), there is no such test, and the file is treated as before.
std::string reasonOthersHaveItOpen(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return {};
    }
    if (errno == EAGAIN) {
        return "another program has that file open (it may be the image being read)";
    }
    return {};
}

// Empties an existing file of that name. A new file is empty already and is
// left alone: ext4 flushes a file on close once it was truncated to nothing,
// which for hundreds of small new files doubles the run's time.
std::string emptied(int fd, const struct stat& opened)
{
    if (opened.st_size == 0) {
        return {};
    }
    if (std::string busy = reasonOthersHaveItOpen(fd); !busy.empty()) {
        return busy;
    }
    return ::ftruncate(fd, 0) == 0 ? std::string{} : std::strerror(errno);
}

}  // namespace

bool isRunFile(const std::string& name, const RunFiles& written)
{
    struct stat existing {};
    return written.names.count(name) != 0 ||
           (::lstat(name.c_str(), &existing) == 0 &&
            written.identities.count(FileIdentity{existing.st_dev, existing.st_ino}) != 0);
}

OutputFile createOutputFile(const std::string& name, const FileIdentity& image, const RunFiles& written)
{
    const char* path = name.c_str();
    struct stat existing {};
    if (::lstat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return {-1, whatIsInTheWay(existing.st_mode), {}};
    }
    // No O_TRUNC: the file is emptied only once it is known to be a regular
    // file that is not the image. O_NOFOLLOW and O_NONBLOCK still hold if the
    // name changes between the check above and the open: a link is refused
    // and a FIFO cannot block the run.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {-1, reasonOpenFailed(errno), {}};
    }
    struct stat opened {};
    std::string reason =
        ::fstat(fd, &opened) != 0 ? std::strerror(errno) : reasonNotToWrite(opened, image, written);
    if (reason.empty()) {
        reason = emptied(fd, opened);
    }
    if (!reason.empty()) {
        ::close(fd);
        return {-1, reason, {}};
    }
    return {fd, {}, {opened.st_dev, opened.st_ino}};
}

int closeOutputFile(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

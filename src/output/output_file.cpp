// Output files: regular files only, created without following links, never the image.
#include "output/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// O_NOFOLLOW and O_NONBLOCK hold even if the name changes between the check
// and the open: a link is refused and a FIFO cannot block the run.
constexpr int kOutputOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

using Why = Refusal::Why;
using MaybeRefusal = std::optional<Refusal>;

Refusal whatIsInTheWay(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return {Why::linkInTheWay};
    }
    if (S_ISDIR(mode)) {
        return {Why::folderInTheWay};
    }
    return {Why::specialInTheWay};
}

// The open's own failures, told as the checks tell them where the cause is the same.
Refusal reasonOpenFailed(int error)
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
    return Refusal::ofError(error);
}

// Why an existing file must not be emptied and written, or nothing when it may.
// Only a name that was there before the open can be the image or a file of
// this run: a file that the open created is new, whatever inode it got (a
// file of the run that another program deleted frees its inode for reuse).
MaybeRefusal reasonNotToWrite(const struct stat& opened, const ImageMarks& image, const RunFiles& written)
{
    if (!S_ISREG(opened.st_mode)) {
        return whatIsInTheWay(opened.st_mode);
    }
    const FileIdentity identity{opened.st_dev, opened.st_ino};
    if (identity == image.identity) {
        return Refusal{Why::isTheImage};
    }
    if (written.identities.count(identity) != 0) {
        return Refusal{Why::runFile};  // only if the name changed since it was chosen
    }
    return std::nullopt;
}

// A file that holds something and that another descriptor has open may be
// the image under a name this run cannot see: the file behind a pipe that
// cat feeds, behind a loop device, or behind process substitution. Linux
// grants a write lease only while no other descriptor of the file is open,
// and a program that opens the file while the lease is held breaks it.
// Where leases are not to be had (a file system without them, a file of
// another user), there is no such test. The break's signal (SIGIO) is
// ignored by the run, so it cannot end it.
MaybeRefusal reasonOthersHaveItOpen(int fd)
{
    const MaybeRefusal heldOpen = Refusal{Why::heldOpen};
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return errno == EAGAIN ? heldOpen : std::nullopt;
    }
    const int held = ::fcntl(fd, F_GETLEASE);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return held == F_WRLCK ? std::nullopt : heldOpen;
}

// Whether the file holds this very volume: its boot sector, byte for byte,
// where the search found it. Such a file is the image, or a copy of it, that
// no other test can tell: the dump behind a pipe whose feeder has gone, a
// copy the user made. A file opened write-only cannot be read, and is not
// taken for one.
bool holdsTheVolume(int fd, const struct stat& opened, const ImageMarks& image)
{
    const auto size = static_cast<std::int64_t>(image.bootSector.size());
    if (size == 0 || opened.st_size < image.bootSectorPosition + size) {
        return false;
    }
    std::vector<std::uint8_t> bytes(image.bootSector.size());
    const ImageRead got = preadFully(fd, image.bootSectorPosition, bytes);
    return got.bytes == bytes.size() && std::equal(bytes.begin(), bytes.end(), image.bootSector.begin());
}

// Empties an existing file of that name. A new file is empty already and is
// left alone: ext4 flushes a file on close once it was truncated to nothing,
// which for hundreds of small new files doubles the run's time.
MaybeRefusal emptied(int fd, const struct stat& opened, const ImageMarks& image)
{
    if (opened.st_size == 0) {
        return std::nullopt;
    }
    if (MaybeRefusal busy = reasonOthersHaveItOpen(fd)) {
        return busy;
    }
    if (holdsTheVolume(fd, opened, image)) {
        return Refusal{Why::holdsTheVolume};
    }
    return ::ftruncate(fd, 0) == 0 ? std::nullopt : MaybeRefusal(Refusal::ofError(errno));
}

// The open file as the run's output, or closed with the reason it is not.
OutputFile accepted(int fd, const MaybeRefusal& reason, const struct stat& opened)
{
    if (reason) {
        ::close(fd);
        return {-1, *reason, {}};
    }
    return {fd, {}, {opened.st_dev, opened.st_ino}};
}

OutputFile newFile(int fd)
{
    struct stat opened {};
    return accepted(fd, ::fstat(fd, &opened) == 0 ? std::nullopt : MaybeRefusal(Refusal::ofError(errno)), opened);
}

// No O_TRUNC: the file is emptied only once it is known to be a regular file
// that is not the image. It is opened for reading too, where it may be, so
// that its bytes can be compared with the volume's.
OutputFile existingFile(int fd, const ImageMarks& image, const RunFiles& written)
{
    struct stat opened {};
    MaybeRefusal reason =
        ::fstat(fd, &opened) != 0 ? MaybeRefusal(Refusal::ofError(errno)) : reasonNotToWrite(opened, image, written);
    if (!reason) {
        reason = emptied(fd, opened, image);
    }
    return accepted(fd, reason, opened);
}

int openExisting(int folder, const char* path)
{
    const int fd = ::openat(folder, path, O_RDWR | kOutputOpenFlags);
    return fd < 0 && errno == EACCES ? ::openat(folder, path, O_WRONLY | kOutputOpenFlags) : fd;
}

Refusal whatIsInTheWayOfAFolder(mode_t mode)
{
    return S_ISREG(mode) ? Refusal{Why::fileInTheWay} : whatIsInTheWay(mode);
}

}  // namespace

bool isOneName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isRunFile(int folder, const std::string& name, const RunFiles& written)
{
    if (written.taken(name)) {
        return true;
    }
    // A run that has written nothing (a listing, or an extraction before its
    // first file) has no file to find there: no look at the folder.
    if (written.identities.empty()) {
        return false;
    }
    struct stat existing {};
    return ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
           written.identities.count(FileIdentity{existing.st_dev, existing.st_ino}) != 0;
}

OutputFile createOutputFile(int folder, const std::string& name, const ImageMarks& image, const RunFiles& written)
{
    if (!isOneName(name)) {
        return {-1, {Why::notOneName}, {}};
    }
    const char* path = name.c_str();
    // A new file first, so that a file this open made is known for one; a
    // name that another program removes between the two opens is tried once more.
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const int fd = ::openat(folder, path, O_WRONLY | O_CREAT | O_EXCL | kOutputOpenFlags, 0666); fd >= 0) {
            return newFile(fd);
        }
        if (errno != EEXIST) {
            return {-1, reasonOpenFailed(errno), {}};
        }
        // Something has the name: what is not a regular file is never opened,
        // since opening a device can act on it.
        struct stat existing {};
        if (::fstatat(folder, path, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode)) {
            return {-1, whatIsInTheWay(existing.st_mode), {}};
        }
        if (const int fd = openExisting(folder, path); fd >= 0) {
            return existingFile(fd, image, written);
        }
        error = errno;
        if (error != ENOENT) {
            break;
        }
    }
    return {-1, reasonOpenFailed(error), {}};
}

OutputFolder openOutputFolder(int parent, const std::string& name)
{
    if (!isOneName(name)) {
        return {-1, {Why::notOneName}};
    }
    const char* path = name.c_str();
    if (::mkdirat(parent, path, 0777) != 0 && errno != EEXIST) {
        return {-1, reasonOpenFailed(errno)};
    }
    // O_NOFOLLOW: a link planted under the name is never followed, even one
    // that appears after the mkdir.
    const int fd = ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        return {fd, {}};
    }
    const int error = errno;
    struct stat existing {};
    if (::fstatat(parent, path, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode)) {
        return {-1, whatIsInTheWayOfAFolder(existing.st_mode)};
    }
    return {-1, reasonOpenFailed(error)};
}

int closeOutputFile(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

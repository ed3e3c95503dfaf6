// A stream's homes: unnamed files in the output folder, a descriptor each
// while descriptors last.
#include "source/stream/cluster_homes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "source/interruption.h"

namespace {

constexpr std::size_t kFewestOpen = 16;
constexpr std::size_t kMostOpen = 1024;
constexpr std::size_t kCopyStepBytes = 1 << 20;

// Half of what the process may open, the rest left to the output folders
// and the image: a card with a hundred thousand photos before their folder
// has more chains waiting than any limit of descriptors.
std::size_t homesThatMayBeOpen()
{
    rlimit limit{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) != 0 ? 2 * kFewestOpen : limit.rlim_cur;
    return std::clamp<std::size_t>(static_cast<std::size_t>(soft / 2), kFewestOpen, kMostOpen);
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

ClusterHomes::ClusterHomes(int outputFolder) : folder_(outputFolder), mostOpen_(homesThatMayBeOpen()) {}

ClusterHomes::~ClusterHomes()
{
    for (Home& home : homes_) {
        close(home);
        if (home.hidden != 0) {
            ::unlinkat(folder_, hiddenName(home.hidden).c_str(), 0);
        }
    }
}

std::string ClusterHomes::hiddenName(std::uint32_t number) const
{
    return ".gleaner-" + std::to_string(::getpid()) + "-" + std::to_string(number);
}

int ClusterHomes::add()
{
    homes_.emplace_back();
    homes_.back().open = openOrder_.end();
    return static_cast<int>(homes_.size() - 1);
}

// An unnamed file where the file system makes them; elsewhere (FAT, some
// network file systems) a hidden name of the run's, made new.
int ClusterHomes::makeFile(Home& home)
{
    const int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    home.hidden = ++hiddenCount_;
    const int made = ::openat(folder_, hiddenName(home.hidden).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    home.hidden = made >= 0 ? home.hidden : 0;  // a name someone else has is never the run's
    return made;
}

// Where none can be closed, one more stays open.
void ClusterHomes::opened(Home& home, int id)
{
    if (openOrder_.size() >= mostOpen_) {
        closeOldest();
    }
    home.open = openOrder_.insert(openOrder_.end(), id);
}

// The oldest open home lets go of its descriptor: a waiting chain gets a
// hidden name to be found by, a finished output file is done with.
void ClusterHomes::closeOldest()
{
    for (std::size_t tried = 0; tried < openOrder_.size(); ++tried) {
        const int id = openOrder_.front();
        Home& home = homes_[static_cast<std::size_t>(id)];
        openOrder_.splice(openOrder_.end(), openOrder_, openOrder_.begin());
        if (home.busy) {
            continue;
        }
        if (!home.linked && home.hidden == 0) {
            const std::uint32_t number = ++hiddenCount_;
            if (::linkat(AT_FDCWD, descriptorPath(home.fd).c_str(), folder_, hiddenName(number).c_str(),
                         AT_SYMLINK_FOLLOW) != 0) {
                continue;
            }
            home.hidden = number;
        }
        close(home);
        openOrder_.erase(home.open);
        home.open = openOrder_.end();
        return;
    }
}

// A finished file is cut to its size as it is let go, and keeps its date.
void ClusterHomes::close(Home& home)
{
    if (home.fd < 0) {
        return;
    }
    if (home.cut >= 0) {
        ::ftruncate(home.fd, home.cut);
        const struct timespec times[2] = {{0, UTIME_OMIT}, home.writeTime};
        ::futimens(home.fd, times);
    }
    home.gone = home.linked;
    ::close(home.fd);
    home.fd = -1;
}

int ClusterHomes::descriptorOf(Home& home, int id)
{
    if (home.fd >= 0) {
        openOrder_.splice(openOrder_.end(), openOrder_, home.open);
        return home.fd;
    }
    if (home.gone) {
        return -1;
    }
    const int fd = home.hidden != 0 ? ::openat(folder_, hiddenName(home.hidden).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                                     : makeFile(home);
    if (fd < 0) {
        return -1;
    }
    // A hidden name lies in the user's folder: what it leads to must be the
    // file the run made, or nothing of it is read or written.
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    const FileIdentity identity{made.st_dev, made.st_ino};
    if (!known || (home.identity != FileIdentity{} && identity != home.identity)) {
        ::close(fd);
        errno = known ? ESTALE : errno;
        return -1;
    }
    home.identity = identity;
    home.fd = fd;
    opened(home, id);
    return fd;
}

void ClusterHomes::put(int id, std::int64_t offset, std::span<const std::uint8_t> bytes)
{
    Home& home = homes_[static_cast<std::size_t>(id)];
    if (bytes.empty() || (home.failedAt >= 0 && offset >= home.failedAt)) {
        return;
    }
    const int fd = descriptorOf(home, id);
    const Written put = fd >= 0 ? pwriteAll(fd, offset, bytes) : Written{0, errno};
    if (put.error != 0) {
        const std::int64_t at = offset + static_cast<std::int64_t>(put.bytes);
        home.failedAt = home.failedAt < 0 ? at : std::min(home.failedAt, at);
        home.error = put.error;
    }
}

// Of `count` bytes from `offset`, which have arrived, those before a write
// that failed; none of a home let go.
std::uint64_t ClusterHomes::heldOf(const Home& home, std::int64_t offset, std::uint64_t count) const
{
    if (home.gone) {
        return 0;
    }
    if (home.failedAt < 0) {
        return count;
    }
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(home.failedAt - offset, 0, static_cast<std::int64_t>(count)));
}

ImageRead ClusterHomes::get(int id, std::int64_t offset, std::span<std::uint8_t> into)
{
    const ImageCopy held = heldIn(id, offset, into.size());
    const auto wanted = static_cast<std::size_t>(held.written);
    const int fd = wanted > 0 ? descriptorOf(homes_[static_cast<std::size_t>(id)], id) : -1;
    ImageRead got{0, held.writeError};
    if (fd >= 0 && (got = preadFully(fd, offset, into.first(wanted))).error == 0) {
        // Past the file's last byte: clusters of zeros, never written.
        std::fill(into.begin() + static_cast<std::ptrdiff_t>(got.bytes), into.begin() + static_cast<std::ptrdiff_t>(wanted),
                  std::uint8_t{0});
        got = {wanted, held.writeError};
    }
    return got;
}

ImageCopy ClusterHomes::heldIn(int id, std::int64_t offset, std::uint64_t count)
{
    const Home& home = homes_[static_cast<std::size_t>(id)];
    const std::uint64_t held = heldOf(home, offset, count);
    const bool failed = held < count && home.failedAt >= 0 && offset + static_cast<std::int64_t>(held) >= home.failedAt;
    return {held, failed ? home.error : 0};
}

ImageCopy ClusterHomes::copyTo(int id, std::int64_t offset, std::uint64_t count, int fd)
{
    ImageCopy copied;
    while (copied.written < count && !interrupted()) {
        const auto at = offset + static_cast<std::int64_t>(copied.written);
        Home& home = homes_[static_cast<std::size_t>(id)];
        const int from = descriptorOf(home, id);
        const std::uint64_t held = heldOf(home, at, std::min<std::uint64_t>(count - copied.written, kCopyStepBytes));
        off_t in = at;
        const ssize_t moved = from >= 0 && held > 0 ? ::copy_file_range(from, &in, fd, nullptr, held, 0) : 0;
        if (moved <= 0 && !(moved < 0 && errno == EINTR)) {
            break;
        }
        copied.written += static_cast<std::uint64_t>(std::max<ssize_t>(moved, 0));
    }
    // Through a buffer: where the kernel cannot copy, and over the clusters
    // of zeros at a home's end, which were never written; a write of the
    // home's that failed is the copy's failure.
    const std::int64_t rest = offset + static_cast<std::int64_t>(copied.written);
    const ImageCopy buffered = copyThroughBuffer(
        [&](std::int64_t at, std::span<std::uint8_t> into) { return get(id, at, into); }, rest, count - copied.written, fd);
    copied.written += buffered.written;
    copied.writeError = buffered.writeError != 0 ? buffered.writeError
                                                 : heldIn(id, offset + static_cast<std::int64_t>(copied.written), count - copied.written).writeError;
    return copied;
}

int ClusterHomes::link(int id, int folder, const std::string& name, FileIdentity& identity)
{
    Home& home = homes_[static_cast<std::size_t>(id)];
    const int fd = descriptorOf(home, id);
    if (fd < 0 || home.linked) {
        errno = fd < 0 ? errno : EEXIST;
        return -1;
    }
    const int linked = home.hidden == 0
                           ? ::linkat(AT_FDCWD, descriptorPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW)
                           : ::renameat2(folder_, hiddenName(home.hidden).c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    if (linked != 0) {
        return -1;
    }
    home.hidden = 0;
    home.linked = true;
    home.busy = true;
    identity = home.identity;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void ClusterHomes::fileDone(int id, int fd, std::int64_t size)
{
    Home& home = homes_[static_cast<std::size_t>(id)];
    struct stat now {};
    home.cut = size;
    home.writeTime = ::fstat(fd, &now) == 0 ? now.st_mtim : timespec{0, UTIME_OMIT};
    home.busy = false;
}

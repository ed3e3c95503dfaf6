// A library preloaded into gleaner by the tests: reads of one file fail with
// EIO over the byte ranges a test names, as they do on a card with bad
// sectors. A read that starts before a bad range stops short at it, as the
// kernel's does; one that starts inside a bad range fails. Reads that start
// inside a slow range wait a while first, so that a test can decide which of
// several readers finishes first. And the kernel's copy between files can be
// refused, as some file systems and devices do, so that the copy through a
// buffer is the one that runs.
//
//   GLEANER_TEST_FAILING_FILE=/path/to/image
//   GLEANER_TEST_FAILING_RANGES=START-END[,START-END...]   (END exclusive)
//   GLEANER_TEST_SLOW_RANGES=START-END[,START-END...]
//   GLEANER_TEST_NO_KERNEL_COPY=1
// Both pread and pread64 are defined here, so the header must not rename one
// into the other.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Range {
    std::int64_t start;
    std::int64_t end;
};

struct FailingFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<Range> ranges;
    std::vector<Range> slowRanges;
    bool active = false;
};

std::vector<Range> parseRanges(const char* text)
{
    std::vector<Range> ranges;
    const std::string all = text == nullptr ? "" : text;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t used = 0;
        const std::int64_t start = std::stoll(all.substr(at), &used);
        at += used + 1;  // past the '-'
        const std::int64_t end = std::stoll(all.substr(at), &used);
        at += used + 1;  // past the ','
        ranges.push_back({start, end});
    }
    return ranges;
}

const FailingFile& failingFile()
{
    static const FailingFile file = [] {
        FailingFile f;
        const char* path = std::getenv("GLEANER_TEST_FAILING_FILE");
        struct stat info {};
        if (path == nullptr || ::stat(path, &info) != 0) {
            return f;
        }
        f.device = info.st_dev;
        f.inode = info.st_ino;
        f.ranges = parseRanges(std::getenv("GLEANER_TEST_FAILING_RANGES"));
        f.slowRanges = parseRanges(std::getenv("GLEANER_TEST_SLOW_RANGES"));
        f.active = true;
        return f;
    }();
    return file;
}

bool isFailingFile(int fd)
{
    const FailingFile& f = failingFile();
    struct stat info {};
    return f.active && ::fstat(fd, &info) == 0 && info.st_dev == f.device && info.st_ino == f.inode;
}

// How many of `count` bytes at `offset` may be read, or -1 when the read
// must fail at once.
std::int64_t readableBytes(int fd, std::int64_t offset, std::size_t count)
{
    auto allowed = static_cast<std::int64_t>(count);
    if (!isFailingFile(fd)) {
        return allowed;
    }
    for (const Range& r : failingFile().slowRanges) {
        if (offset >= r.start && offset < r.end) {
            ::usleep(300 * 1000);
        }
    }
    for (const Range& r : failingFile().ranges) {
        if (offset >= r.start && offset < r.end) {
            return -1;
        }
        if (r.start > offset && r.start < offset + allowed) {
            allowed = r.start - offset;
        }
    }
    return allowed;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Pread = ssize_t (*)(int, void*, std::size_t, off_t);

ssize_t positionedRead(Pread realPread, int fd, void* buffer, std::size_t count, std::int64_t offset)
{
    const std::int64_t allowed = readableBytes(fd, offset, count);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return realPread(fd, buffer, static_cast<std::size_t>(allowed), static_cast<off_t>(offset));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset)
{
    static const Pread realPread = real<Pread>("pread");
    return positionedRead(realPread, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, std::size_t count, off64_t offset)
{
    static const Pread realPread = real<Pread>("pread64");
    return positionedRead(realPread, fd, buffer, count, offset);
}

ssize_t read(int fd, void* buffer, std::size_t count)
{
    using Read = ssize_t (*)(int, void*, std::size_t);
    static const Read realRead = real<Read>("read");
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const std::int64_t allowed = offset < 0 ? static_cast<std::int64_t>(count) : readableBytes(fd, offset, count);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, buffer, static_cast<std::size_t>(allowed));
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t count, unsigned flags)
{
    using CopyFileRange = ssize_t (*)(int, off_t*, int, off_t*, std::size_t, unsigned);
    static const CopyFileRange realCopy = real<CopyFileRange>("copy_file_range");
    static const bool refused = std::getenv("GLEANER_TEST_NO_KERNEL_COPY") != nullptr;
    if (refused) {
        errno = EXDEV;
        return -1;
    }
    const off_t offset = inOffset != nullptr ? *inOffset : ::lseek(in, 0, SEEK_CUR);
    const std::int64_t allowed = readableBytes(in, offset, count);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return realCopy(in, inOffset, out, outOffset, static_cast<std::size_t>(allowed), flags);
}

}  // extern "C"

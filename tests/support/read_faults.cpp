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
//   GLEANER_TEST_SLOW_MS=MILLISECONDS   (how long a slow read waits; 300 by default)
//   GLEANER_TEST_NO_KERNEL_COPY=1
//
// Two more stand in for what no test can arrange from outside: a stream (a
// read of a descriptor that cannot seek) that fails with EIO once it has
// given a number of bytes, as a card reader behind a pipe does; and a FIFO
// that appears under a name just before gleaner opens it to write.
//
//   GLEANER_TEST_STREAM_FAILS_AT=BYTES
//   GLEANER_TEST_FIFO_BEFORE_OPEN=NAME
//
// And a write lease that gleaner takes is held a while before the call
// returns, with a file made to say so, so that another program can open the
// file meanwhile and break the lease:
//
//   GLEANER_TEST_LEASE_HELD_MS=MILLISECONDS
//   GLEANER_TEST_LEASE_MARKER=PATH   (created once the lease is held)
// Both pread and pread64 are defined here, so the header must not rename one
// into the other.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    static const long slowness = [] {
        const char* text = std::getenv("GLEANER_TEST_SLOW_MS");
        return text == nullptr ? 300L : std::stol(text);
    }();
    for (const Range& r : failingFile().slowRanges) {
        if (offset >= r.start && offset < r.end) {
            ::usleep(static_cast<useconds_t>(slowness * 1000));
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

std::int64_t streamFailsAt()
{
    static const std::int64_t at = [] {
        const char* text = std::getenv("GLEANER_TEST_STREAM_FAILS_AT");
        return text == nullptr ? std::int64_t{-1} : std::stoll(text);
    }();
    return at;
}

template <typename Read>
ssize_t streamRead(Read realRead, int fd, void* buffer, std::size_t count)
{
    static std::int64_t given = 0;
    const std::int64_t left = streamFailsAt() - given;
    if (left <= 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = realRead(fd, buffer, std::min<std::size_t>(count, static_cast<std::size_t>(left)));
    given += got > 0 ? got : 0;
    return got;
}

void plantFifoBeforeOpen(int folder, const char* path, int flags)
{
    static const char* name = std::getenv("GLEANER_TEST_FIFO_BEFORE_OPEN");
    if (name != nullptr && (flags & O_CREAT) != 0 && std::strcmp(path, name) == 0) {
        ::mkfifoat(folder, path, 0644);
    }
}

template <typename Open>
int openWithPlantedFifo(Open realOpen, const char* path, int flags, va_list arguments)
{
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    plantFifoBeforeOpen(AT_FDCWD, path, flags);
    return realOpen(path, flags, mode);
}

// The same for a name in a folder: the FIFO goes where the open looks.
template <typename OpenAt>
int openAtWithPlantedFifo(OpenAt realOpenAt, int folder, const char* path, int flags, va_list arguments)
{
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    plantFifoBeforeOpen(folder, path, flags);
    return realOpenAt(folder, path, flags, mode);
}

// Once a write lease is granted: says so, and keeps it a while.
void holdGrantedLease(int command, long argument, int result)
{
    static const char* held = std::getenv("GLEANER_TEST_LEASE_HELD_MS");
    if (held == nullptr || command != F_SETLEASE || argument != F_WRLCK || result != 0) {
        return;
    }
    if (const char* marker = std::getenv("GLEANER_TEST_LEASE_MARKER")) {
        ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    ::usleep(static_cast<useconds_t>(std::stol(held) * 1000));
}

template <typename Fcntl>
int fcntlWithHeldLease(Fcntl realFcntl, int fd, int command, va_list arguments)
{
    // Every command takes at most one argument, an integer or a pointer, in
    // the same register: passed on as a pointer, it reaches the call intact.
    void* argument = va_arg(arguments, void*);
    const int result = realFcntl(fd, command, argument);
    holdGrantedLease(command, static_cast<long>(reinterpret_cast<std::intptr_t>(argument) & 0xFFFFFFFF), result);
    return result;
}

}  // namespace

extern "C" {

int fcntl(int fd, int command, ...)
{
    using Fcntl = int (*)(int, int, ...);
    static const Fcntl realFcntl = real<Fcntl>("fcntl");
    va_list arguments;
    va_start(arguments, command);
    const int result = fcntlWithHeldLease(realFcntl, fd, command, arguments);
    va_end(arguments);
    return result;
}

int fcntl64(int fd, int command, ...)
{
    using Fcntl = int (*)(int, int, ...);
    static const Fcntl realFcntl = real<Fcntl>("fcntl64");
    va_list arguments;
    va_start(arguments, command);
    const int result = fcntlWithHeldLease(realFcntl, fd, command, arguments);
    va_end(arguments);
    return result;
}

int open(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static const Open realOpen = real<Open>("open");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithPlantedFifo(realOpen, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static const Open realOpen = real<Open>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithPlantedFifo(realOpen, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int openat(int folder, const char* path, int flags, ...)
{
    using OpenAt = int (*)(int, const char*, int, ...);
    static const OpenAt realOpenAt = real<OpenAt>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openAtWithPlantedFifo(realOpenAt, folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...)
{
    using OpenAt = int (*)(int, const char*, int, ...);
    static const OpenAt realOpenAt = real<OpenAt>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openAtWithPlantedFifo(realOpenAt, folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}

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
    if (offset < 0 && streamFailsAt() >= 0) {
        return streamRead(realRead, fd, buffer, count);
    }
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

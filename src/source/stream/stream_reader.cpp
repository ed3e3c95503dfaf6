// Reading a stream ahead into a few chunks, on a thread that the walk's
// thread takes them from.
#include "source/stream/stream_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "source/interruption.h"
#include "source/quiet_thread.h"

namespace {

// Four chunks of 1 MiB, the pipe's own buffer each: the writer may be that
// far ahead of the files being written.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kReaderStackBytes = 128 * 1024;
// How often a wait for the stream looks whether the run was asked to stop.
constexpr auto kInterruptionCheck = std::chrono::milliseconds(20);

}  // namespace

StreamReader::StreamReader(int fd) : fd_(fd)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
        return;
    }
    started_ = startQuietThread(thread_, &StreamReader::work, this, kReaderStackBytes);
}

StreamReader::~StreamReader()
{
    if (started_) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        taken_.notify_all();
        const char stop = 1;
        [[maybe_unused]] const ssize_t woken = ::write(wake_[1], &stop, 1);
        pthread_join(thread_, nullptr);
    }
    for (const int fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void* StreamReader::work(void* self)
{
    static_cast<StreamReader*>(self)->readAhead();
    return nullptr;
}

// Fills the chunks in turn, each as far as the stream gives, and hands each
// read over as it arrives: a slow stream's bytes are not held back.
void StreamReader::readAhead()
{
    for (std::size_t next = 0;; next = (next + 1) % kChunks) {
        {
            std::unique_lock<std::mutex> held(lock_);
            taken_.wait(held, [&] { return stopping_ || count_ < kChunks; });
            if (stopping_) {
                return;
            }
            Chunk& chunk = chunks_[next];
            chunk.bytes.resize(kChunkBytes);  // made once, as the stream needs it
            chunk.filled = 0;
            chunk.taken = 0;
            ++count_;
        }
        if (!fill(chunks_[next])) {
            return;
        }
    }
}

// One chunk, read by read after read; false once the stream ended or
// failed, or the reader is stopping.
bool StreamReader::fill(Chunk& chunk)
{
    while (chunk.filled < chunk.bytes.size()) {
        pollfd ready[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno == EINTR) {
            continue;  // any other failure is the read's own, told below
        }
        if ((ready[1].revents & POLLIN) != 0) {
            return false;
        }
        const ssize_t got = ::read(fd_, chunk.bytes.data() + chunk.filled, chunk.bytes.size() - chunk.filled);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        const std::lock_guard<std::mutex> held(lock_);
        if (got <= 0) {
            ended_ = true;
            error_ = got < 0 ? errno : 0;
            arrived_.notify_all();
            return false;
        }
        chunk.filled += static_cast<std::size_t>(got);
        arrived_.notify_all();
    }
    return true;
}

ssize_t StreamReader::read(void* into, std::size_t count)
{
    if (!started_) {
        return ::read(fd_, into, count);
    }
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        Chunk& chunk = chunks_[first_];
        if (count_ > 0 && chunk.taken < chunk.filled) {
            const std::size_t n = std::min(count, chunk.filled - chunk.taken);
            std::memcpy(into, chunk.bytes.data() + chunk.taken, n);
            chunk.taken += n;
            return static_cast<ssize_t>(n);
        }
        if (count_ > 0 && chunk.taken == chunk.bytes.size()) {
            first_ = (first_ + 1) % kChunks;  // used up: the thread may fill it again
            --count_;
            taken_.notify_all();
            continue;
        }
        if (ended_ && (count_ <= 1)) {
            if (error_ != 0) {
                errno = error_;
                return -1;
            }
            return 0;
        }
        if (interrupted()) {
            errno = EINTR;
            return -1;
        }
        arrived_.wait_for(held, kInterruptionCheck);
    }
}

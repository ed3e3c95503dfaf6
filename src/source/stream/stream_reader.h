// A stream read ahead on a thread of its own, so that the program feeding a
// pipe goes on writing while the run writes files: a read of the pipe
// straight from the walk's thread leaves the pipe full, and its writer
// waiting, for as long as each file's write takes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>
#include <vector>

class StreamReader {
public:
    // Starts reading `fd` (not owned). Where no thread can be had, each
    // read goes straight to the stream, as read() does.
    explicit StreamReader(int fd);
    // The thread stops, even inside a read of a stream that gives nothing.
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // As read(): the next bytes of the stream, up to `count`; 0 at its end;
    // -1 with errno at the point where it failed, or with EINTR where the
    // run was asked to stop while it waited.
    ssize_t read(void* into, std::size_t count);

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t filled = 0;
        std::size_t taken = 0;
    };
    static void* work(void* reader);
    void readAhead();
    bool fill(Chunk& chunk);

    static constexpr std::size_t kChunks = 4;
    int fd_;
    int wake_[2] = {-1, -1};  // a byte on it ends the thread's wait for the stream
    std::mutex lock_;
    std::condition_variable arrived_;
    std::condition_variable taken_;
    std::array<Chunk, kChunks> chunks_;
    std::size_t first_ = 0;   // the chunk being taken from
    std::size_t count_ = 0;   // chunks in use, from first_ on
    bool ended_ = false;      // the stream gave its last byte, or failed
    int error_ = 0;           // the errno of the read that failed
    bool stopping_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

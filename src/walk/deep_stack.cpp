// Deep stacks for the walk, and a guard at their bottom.
#include "walk/deep_stack.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>
#include <exception>
#include <new>

namespace {

// A level of the walk takes some kilobytes of stack, and a FAT12 volume can
// nest 4,084 levels; the stack is address space, touched only as deep as the
// walk goes.
constexpr std::size_t kDeepestStackBytes = std::size_t{256} << 20;
constexpr std::size_t kShallowestStackBytes = std::size_t{1} << 20;
// What is kept free below the last level: room for everything a level does
// besides nesting (reading slots, writing a file, the report).
constexpr std::size_t kRoomBelowTheLastLevel = std::size_t{256} << 10;
constexpr std::size_t kMainStackWhereUnlimited = std::size_t{8} << 20;

// The lowest address a level may start at, on this thread; 0 where nothing is checked.
thread_local std::uintptr_t gStackFloor = 0;

// The frame's own address, on the real stack: a sanitizer may keep locals elsewhere.
[[gnu::noinline]] std::uintptr_t here()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

void setFloor(std::size_t stackBytes)
{
    const std::size_t usable = stackBytes > 2 * kRoomBelowTheLastLevel ? stackBytes - kRoomBelowTheLastLevel
                                                                      : stackBytes / 2;
    gStackFloor = here() - usable;
}

struct Job {
    const std::function<void()>& work;
    std::size_t stackBytes;
    std::exception_ptr failure;
};

void* runJob(void* argument)
{
    auto& job = *static_cast<Job*>(argument);
    setFloor(job.stackBytes);
    try {
        job.work();
    } catch (...) {
        job.failure = std::current_exception();
    }
    return nullptr;
}

bool startThread(Job& job, pthread_t& thread)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const bool started = ::pthread_attr_setstacksize(&attributes, job.stackBytes) == 0 &&
                         ::pthread_create(&thread, &attributes, runJob, &job) == 0;
    ::pthread_attr_destroy(&attributes);
    return started;
}

std::size_t mainStackBytes()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMainStackWhereUnlimited;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The calling thread, its floor set from its stack limit for the time of `work`.
void runHere(const std::function<void()>& work)
{
    const std::uintptr_t outer = gStackFloor;
    // What the process used of its stack before here is not known: half of
    // the limit is taken to be left.
    setFloor(mainStackBytes() / 2);
    struct Restore {
        std::uintptr_t floor;
        ~Restore() { gStackFloor = floor; }
    } restore{outer};
    work();
}

}  // namespace

void runWithADeepStack(const std::function<void()>& work)
{
    for (std::size_t bytes = kDeepestStackBytes; bytes >= kShallowestStackBytes; bytes /= 4) {
        Job job{work, bytes, nullptr};
        pthread_t thread;
        if (startThread(job, thread)) {
            ::pthread_join(thread, nullptr);
            if (job.failure) {
                std::rethrow_exception(job.failure);
            }
            return;
        }
    }
    runHere(work);
}

void makeRoomForALevel()
{
    if (gStackFloor != 0 && here() < gStackFloor) {
        throw std::bad_alloc();
    }
}

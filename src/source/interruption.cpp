// The one note that a signal handler leaves for the run.
#include "source/interruption.h"

#include <atomic>

namespace {

// Atomic, as the copying threads read it too; lock-free, as a handler may
// set only what takes no lock.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void noteInterruption(int signal)
{
    gSignal.store(signal, std::memory_order_relaxed);
}

bool interrupted()
{
    return gSignal.load(std::memory_order_relaxed) != 0;
}

int interruptingSignal()
{
    return gSignal.load(std::memory_order_relaxed);
}

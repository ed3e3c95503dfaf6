// Starting a helper thread with every signal blocked.
#include "source/quiet_thread.h"

#include <signal.h>

// Blocks signals in the caller just around the creation, because a new thread inherits the mask of
// the thread that creates it.
bool startQuietThread(pthread_t& thread, void* (*work)(void*), void* argument, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, stackBytes);
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const bool started = pthread_create(&thread, &attributes, work, argument) == 0;
    // The caller's earlier mask comes back whether or not the thread started.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

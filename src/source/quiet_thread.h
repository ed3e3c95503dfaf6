// The run's helper threads: small stacks, and no signal of their own, so
// that Ctrl-C and kill reach the walk's thread, which notes them; the
// helpers see the note.
#pragma once

#include <pthread.h>

#include <cstddef>

// Starts `work(argument)` on a thread with a stack of `stackBytes`; false
// where the system gives no thread (a resource limit).
bool startQuietThread(pthread_t& thread, void* (*work)(void*), void* argument, std::size_t stackBytes);

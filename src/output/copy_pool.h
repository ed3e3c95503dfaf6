// The threads that copy files while the walk goes on: each file's copy is
// the kernel's work (copy_file_range into a file system's delayed
// allocation), and on several threads several files are written at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "output/file_writer.h"

// One file's copy, handed to the pool, and how it went once `done`.
struct CopyJob {
    FileCopy copy;
    CopyOutcome outcome;
    std::atomic<bool> done{false};
};

class CopyPool {
public:
    // Starts up to `workers` threads; where the system gives none (a
    // resource limit), each copy runs in the caller as it is added.
    CopyPool(ImageSource& image, unsigned workers);
    // Every job added is done, and every thread ended, by the time it returns.
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // `job` stays where it is until it is done.
    void add(CopyJob& job);
    // Does the job in the caller's thread, done when this returns.
    void copyHere(CopyJob& job);
    void waitFor(const CopyJob& job);
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
    static void* work(void* pool);
    CopyJob* nextJob();
    void finish(CopyJob& job);

    ImageSource& image_;
    std::mutex lock_;
    std::condition_variable jobAdded_;
    std::condition_variable jobDone_;
    std::deque<CopyJob*> waiting_;
    bool ending_ = false;
    std::vector<pthread_t> threads_;
};

// The copying threads and their queue.
#include "output/copy_pool.h"

#include "source/quiet_thread.h"

namespace {

// A copy's stack holds a buffer of 16 KiB and little else: a small stack
// keeps eight threads within a tight address-space limit.
constexpr std::size_t kWorkerStackBytes = 256 * 1024;

}  // namespace

CopyPool::CopyPool(ImageSource& image, unsigned workers) : image_(image)
{
    for (unsigned i = 0; i < workers; ++i) {
        pthread_t thread{};
        if (!startQuietThread(thread, &CopyPool::work, this, kWorkerStackBytes)) {
            break;  // the threads started so far do the work
        }
        threads_.push_back(thread);
    }
}

CopyPool::~CopyPool()
{
    {
        const std::lock_guard<std::mutex> held(lock_);
        ending_ = true;
    }
    jobAdded_.notify_all();
    for (const pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
}

void CopyPool::copyHere(CopyJob& job)
{
    job.outcome = copyIntoFile(image_, job.copy);
    job.done.store(true, std::memory_order_release);
}

void CopyPool::add(CopyJob& job)
{
    if (threads_.empty()) {
        copyHere(job);
        return;
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        waiting_.push_back(&job);
    }
    jobAdded_.notify_one();
}

void CopyPool::waitFor(const CopyJob& job)
{
    std::unique_lock<std::mutex> held(lock_);
    jobDone_.wait(held, [&] { return job.done.load(std::memory_order_acquire); });
}

// A worker ends once it is told to and no job waits: every file added is
// copied (or, in an interrupted run, closed short) before the pool goes.
CopyJob* CopyPool::nextJob()
{
    std::unique_lock<std::mutex> held(lock_);
    jobAdded_.wait(held, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) {
        return nullptr;
    }
    CopyJob* job = waiting_.front();
    waiting_.pop_front();
    return job;
}

void CopyPool::finish(CopyJob& job)
{
    {
        const std::lock_guard<std::mutex> held(lock_);
        job.done.store(true, std::memory_order_release);
    }
    jobDone_.notify_all();
}

void* CopyPool::work(void* self)
{
    auto& pool = *static_cast<CopyPool*>(self);
    while (CopyJob* job = pool.nextJob()) {
        job->outcome = copyIntoFile(pool.image_, job->copy);
        pool.finish(*job);
    }
    return nullptr;
}

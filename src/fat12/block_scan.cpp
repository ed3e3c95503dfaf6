// The block scan: files and devices by several readers at once, streams forward.
#include "fat12/block_scan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fat12/image_io.h"
#include "fat12/search_progress.h"
#include "fat12/stripe_scan.h"

namespace {

// Where it was measured (a 15-core Xeon virtual machine, page cache warm),
// each reader up to eight took a share off the time; past eight the gain
// was lost in the noise.
constexpr unsigned kMostWorkers = 8;
constexpr std::int64_t kNowhere = std::numeric_limits<std::int64_t>::max();

// What the readers of one positioned scan share: a reader stops once a
// block was found ahead of its next stripe, or the image ended ahead of it.
struct SharedScan {
    std::atomic<std::int64_t> winner{kNowhere};
    std::atomic<std::int64_t> end{kNowhere};  // where the image ends, or holds nothing but holes
    std::int64_t limit = kNowhere;            // where this round of the scan stops
    std::atomic<std::int64_t> settledBytes{0};
    std::atomic<std::int64_t> readBytes{0};
};

void lowerTo(std::atomic<std::int64_t>& value, std::int64_t candidate)
{
    std::int64_t current = value.load();
    while (candidate < current && !value.compare_exchange_weak(current, candidate)) {
    }
}

// A reader's share: unreadable blocks are kept by stripe, so that only those
// ahead of the winner are counted in the end.
struct ReaderFindings {
    std::optional<ScannedBlock> found;
    std::optional<NotedBlock> noted;
    std::vector<std::pair<std::int64_t, std::int64_t>> unreadableByStripe;  // (stripe position, count)
};

// The stripes one reader takes: first, first + stride, first + 2 stride, ...
struct StripeSet {
    std::int64_t first = 0;
    std::int64_t stride = 1;
};

// The set's first stripe at or after the stripe that holds `position`.
std::int64_t firstStripeFrom(std::int64_t position, const StripeSet& set)
{
    const std::int64_t stripe = position / static_cast<std::int64_t>(kStripeBytes);
    if (stripe <= set.first) {
        return set.first;
    }
    return set.first + (stripe - set.first + set.stride - 1) / set.stride * set.stride;
}

ReaderFindings readStripes(const ImageState& state, const Marks& marks, const StripeSet& set, SharedScan& shared,
                           std::span<std::uint8_t> stripe, const std::function<void()>& afterStripe)
{
    const auto stripeBytes = static_cast<std::int64_t>(kStripeBytes);
    ReaderFindings mine;
    std::int64_t dataUntil = 0;  // below this, the image holds data, not holes
    for (std::int64_t index = set.first;; index += set.stride) {
        std::int64_t position = index * stripeBytes;
        // A hole reads as zeros and cannot carry a mark: skip to the next
        // data that lies in one of this reader's stripes.
        bool nothingButHoles = false;
        while (position >= dataUntil) {
            const std::int64_t data = nextDataPosition(state, position);
            if (data < 0) {
                nothingButHoles = true;
                break;
            }
            shared.settledBytes += (data - position) / set.stride;
            index = firstStripeFrom(data, set);
            position = index * stripeBytes;
            // At least this stripe is data, whatever the system answers, so
            // the loop always moves on.
            dataUntil = std::max(nextHolePosition(state, data), position + stripeBytes);
        }
        if (nothingButHoles) {
            lowerTo(shared.end, position);
            break;
        }
        if (position >= shared.limit || position >= shared.winner.load() || position >= shared.end.load()) {
            break;
        }
        Findings findings = scanStripe(state, position, stripe, marks);
        shared.settledBytes += stripeBytes;
        shared.readBytes += stripeBytes;
        if (findings.unreadableBlocks > 0) {
            mine.unreadableByStripe.emplace_back(position, findings.unreadableBlocks);
        }
        if (!mine.noted) {
            mine.noted = findings.noted;
        }
        afterStripe();
        if (findings.found) {
            lowerTo(shared.winner, findings.found->position);
            mine.found = std::move(findings.found);
            break;
        }
        if (findings.imageEnded) {
            lowerTo(shared.end, position + stripeBytes);
            break;
        }
    }
    return mine;
}

// The cores this process may run on: under `taskset -c 0` a second reader
// only takes turns with the first, and costs the switches between them.
unsigned usableCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned readerCount()
{
    return std::min(usableCores(), kMostWorkers);
}

// The first block by position wins, whichever reader finished first; blocks
// passed over count only where they lie ahead of it.
BlockScan combine(const std::vector<ReaderFindings>& readers)
{
    BlockScan scan;
    for (const ReaderFindings& r : readers) {
        if (r.found && (!scan.found || r.found->position < scan.found->position)) {
            scan.found = r.found;
        }
        if (r.noted && (!scan.firstNoted || r.noted->position < scan.firstNoted->position)) {
            scan.firstNoted = r.noted;
        }
    }
    const std::int64_t winner = scan.found ? scan.found->position : kNowhere;
    for (const ReaderFindings& r : readers) {
        for (const auto& [position, count] : r.unreadableByStripe) {
            if (position <= winner) {
                scan.unreadableBlocks += count;
            }
        }
    }
    return scan;
}

// Most volumes start near the image's start: the first stripes are read by
// one reader alone, and only a search that gets past them starts the others,
// whose threads would cost more than they save on a floppy image.
constexpr std::int64_t kSoloStripes = 64;

// The stripes from `firstStripe` on, shared out among several readers. Every
// buffer is taken before a thread starts, and nothing a reader does may throw
// out of its thread: a share whose reader has no buffer or no thread is read
// by the calling thread, with `ownStripe`, once the others are under way.
std::vector<ReaderFindings> readStripesTogether(const ImageState& state, const Marks& marks, std::int64_t firstStripe,
                                                unsigned readers, SharedScan& shared, std::span<std::uint8_t> ownStripe,
                                                const std::function<void()>& showProgress)
{
    std::vector<ReaderFindings> findings(readers);
    std::vector<std::exception_ptr> failures(readers);
    std::vector<AlignedBuffer> buffers;
    for (unsigned r = 0; r < readers; ++r) {
        buffers.push_back(tryStripeBuffer());
    }
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    const auto readShare = [&](unsigned r, std::span<std::uint8_t> stripe) {
        try {
            findings[r] = readStripes(state, marks, {firstStripe + r, readers}, shared, stripe, [] {});
        } catch (...) {
            failures[r] = std::current_exception();
            lowerTo(shared.end, 0);  // the others stop: the search as a whole has failed
        }
    };
    std::vector<std::thread> threads;
    std::vector<unsigned> leftToThisThread;
    for (unsigned r = 0; r < readers; ++r) {
        if (!buffers[r]) {
            leftToThisThread.push_back(r);
            continue;
        }
        try {
            {
                const std::lock_guard lock(mutex);
                ++running;
            }
            threads.emplace_back([&, r] {
                readShare(r, std::span(buffers[r].get(), kStripeBytes));
                const std::lock_guard lock(mutex);
                --running;
                finished.notify_one();
            });
        } catch (const std::exception&) {
            // No thread to be had now (EAGAIN, or no memory for one).
            const std::lock_guard lock(mutex);
            --running;
            leftToThisThread.push_back(r);
        }
    }
    for (const unsigned r : leftToThisThread) {
        readShare(r, ownStripe);
        showProgress();
    }
    {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            showProgress();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return findings;
}

BlockScan scanPositioned(const ImageState& state, const Marks& marks, SearchProgress& progress)
{
    SharedScan shared;
    const auto showProgress = [&] { progress.update(shared.settledBytes.load(), shared.readBytes.load()); };
    const unsigned readers = readerCount();
    const bool shareTheRest = readers > 1;
    shared.limit = shareTheRest ? kSoloStripes * static_cast<std::int64_t>(kStripeBytes) : kNowhere;
    const AlignedBuffer buffer = stripeBuffer();
    const std::span stripe(buffer.get(), kStripeBytes);
    std::vector<ReaderFindings> findings{readStripes(state, marks, {0, 1}, shared, stripe, showProgress)};
    if (shareTheRest && !findings[0].found && shared.end.load() == kNowhere) {
        shared.limit = kNowhere;
        auto rest = readStripesTogether(state, marks, kSoloStripes, readers, shared, stripe, showProgress);
        findings.insert(findings.end(), rest.begin(), rest.end());
    }
    return combine(findings);
}

// A stream is read once, forward; the stripe that holds the found block is
// kept from that block on, and the later phases read on from there.
BlockScan scanStream(ImageState& state, const Marks& marks, SearchProgress& progress)
{
    const AlignedBuffer buffer = stripeBuffer();
    const std::span stripe(buffer.get(), kStripeBytes);
    BlockScan scan;
    for (;;) {
        const std::int64_t position = state.stream.streamPosition;
        const ImageRead got = readStreamForward(state, stripe);
        Findings findings;
        testBlocks(stripe.first(got.bytes), position, marks, findings);
        if (!scan.firstNoted) {
            scan.firstNoted = findings.noted;
        }
        if (findings.found) {
            const auto from = static_cast<std::size_t>(findings.found->position - position);
            keepStreamFrom(state, findings.found->position, stripe.subspan(from, got.bytes - from));
            scan.found = std::move(findings.found);
            return scan;
        }
        if (got.bytes < stripe.size()) {
            return scan;  // the stream ended, or failed where it cannot be read again
        }
        progress.update(state.stream.streamPosition, state.stream.streamPosition);
    }
}

}  // namespace

BlockScan scanBlocks(ImageState& state, const BlockMark& wanted, std::span<const BlockMark> noted)
{
    const Marks marks{wanted, noted};
    SearchProgress progress(knownImageSize(state));
    return state.imageIsStream ? scanStream(state, marks, progress) : scanPositioned(state, marks, progress);
}

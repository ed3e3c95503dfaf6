// The block search: files and devices in rounds of readers that take stripes
// in order from one counter, streams forward.
#include "search/image_search.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "source/interruption.h"

namespace {

// Where it was measured (a 15-core virtual machine, page cache warm), each
// reader up to eight took a share off the time; past eight the gain was lost
// in the noise.
constexpr unsigned kMostReaders = 8;
constexpr auto kStripe = static_cast<std::int64_t>(kStripeBytes);

// What every round of one search adds to, for the progress line and the
// rate gate.
struct SearchCounters {
    std::atomic<std::int64_t> settled{0};  // bytes read or skipped as holes
    std::atomic<std::int64_t> read{0};
    std::atomic<std::int64_t> readNanoseconds{0};  // spent reading them, summed over the readers
};

// What the readers of one round share. A reader stops at a stripe that lies
// at or past the round's limit, a block found already, or the image's end.
//
// The bookkeeping holds to one rule: the stripe counter only rises, and
// every byte of the image is counted as settled once, by whichever reader
// read it or jumped the counter over it, over all rounds of the search.
struct Round {
    std::int64_t limit;
    std::int64_t imageSize;  // -1 where unknown
    SearchCounters& counters;
    std::atomic<std::int64_t> nextStripe;
    std::atomic<std::int64_t> winner{kEndOfImage};
    std::atomic<std::int64_t> end{kEndOfImage};  // the image ends, or holds nothing but holes, from here

    bool stopsAt(std::int64_t position) const
    {
        return position >= limit || position >= winner.load() || position >= end.load() || interrupted();
    }

    // Counts [from, to) as settled, cut to the round's limit (the next round
    // counts what lies past it) and the image's size.
    std::int64_t settle(std::int64_t from, std::int64_t to) { return settleUpTo(from, std::min(to, limit)); }

    // The same past the limit: holes that run to the image's end leave no
    // next round, so this round counts them to the end.
    std::int64_t settleToTheEnd(std::int64_t from, std::int64_t to) { return settleUpTo(from, to); }

private:
    std::int64_t settleUpTo(std::int64_t from, std::int64_t to)
    {
        if (imageSize >= 0) {
            to = std::min(to, imageSize);
        }
        const std::int64_t bytes = std::max<std::int64_t>(0, to - from);
        counters.settled += bytes;
        return bytes;
    }
};

void lowerTo(std::atomic<std::int64_t>& value, std::int64_t candidate)
{
    std::int64_t current = value.load();
    while (candidate < current && !value.compare_exchange_weak(current, candidate)) {
    }
}

// Raises the counter to `candidate`; returns what it held before, or
// `candidate` itself when it held as much already.
std::int64_t raiseTo(std::atomic<std::int64_t>& value, std::int64_t candidate)
{
    std::int64_t current = value.load();
    while (current < candidate) {
        if (value.compare_exchange_weak(current, candidate)) {
            return current;
        }
    }
    return candidate;
}

enum class StripeKind { data, hole, holesToTheEnd };

// A hole reads as zeros and cannot carry a mark. Where the stripe at
// `position` lies in one, the readers go on at the stripe of the next data:
// the counter jumps there, and the stripes it jumps over, which no reader
// took, are counted as settled by the reader that moved it. `dataUntil` is
// the reader's own note of where the data extent it is in ends.
StripeKind skipHole(const PositionedSource& source, Round& round, std::int64_t position, std::int64_t& dataUntil)
{
    if (position < dataUntil) {
        return StripeKind::data;
    }
    std::int64_t data = source.nextDataPosition(position);
    if (data >= 0 && data < position + kStripe) {
        // At least this stripe is data, whatever the system answers, so
        // every reader always moves on.
        dataUntil = std::max(source.nextHolePosition(data), position + kStripe);
        return StripeKind::data;
    }
    const bool toTheEnd = data < 0;
    if (toTheEnd) {
        lowerTo(round.end, position);
    }
    // The stripe that holds the next data; past the last stripe when none does.
    const std::int64_t imageEnd = round.imageSize >= 0 ? round.imageSize : position + kStripe;
    const std::int64_t dataStripe = toTheEnd ? (imageEnd + kStripe - 1) / kStripe : data / kStripe;
    const std::int64_t jumpedFrom = raiseTo(round.nextStripe, dataStripe);
    const auto settle = [&](std::int64_t from, std::int64_t to) {
        return toTheEnd ? round.settleToTheEnd(from, to) : round.settle(from, to);
    };
    settle(position, position + kStripe);
    settle(jumpedFrom * kStripe, dataStripe * kStripe);
    return toTheEnd ? StripeKind::holesToTheEnd : StripeKind::hole;
}

Findings readStripesInOrder(const PositionedSource& source, const Marks& marks, Round& round,
                            std::span<std::uint8_t> stripe, const std::function<void()>& betweenStripes)
{
    Findings mine;
    std::int64_t dataUntil = 0;
    for (;;) {
        const std::int64_t position = round.nextStripe.fetch_add(1) * kStripe;
        if (round.stopsAt(position)) {
            break;
        }
        const StripeKind kind = skipHole(source, round, position, dataUntil);
        if (kind == StripeKind::holesToTheEnd) {
            mine.imageEnded = true;
            break;
        }
        if (kind == StripeKind::hole) {
            betweenStripes();
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        Findings here = scanStripe(source, position, stripe, marks);
        round.counters.readNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count();
        round.counters.read += round.settle(position, position + kStripe);
        if (here.found) {
            lowerTo(round.winner, here.found->position);
        }
        if (here.imageEnded) {
            lowerTo(round.end, position + kStripe);
        }
        const bool last = here.found || here.imageEnded;
        mine.merge(std::move(here));
        betweenStripes();
        if (last) {
            break;
        }
    }
    return mine;
}

// One round: the stripes from `firstStripe` on, up to `limit`, read by one
// reader for each buffer. The calling thread is reader 0 and draws the
// progress between its stripes. No exception leaves a thread: a reader that
// fails stops the round, and its failure is raised here once all are done.
Findings searchRound(const PositionedSource& source, const Marks& marks, SearchCounters& counters,
                     std::int64_t firstStripe, std::int64_t limit, std::span<const AlignedBuffer> buffers,
                     SearchWatch& watch)
{
    Round round{limit, source.knownSize(), counters, firstStripe};
    std::vector<Findings> findings(buffers.size());
    std::vector<std::exception_ptr> failures(buffers.size());
    const auto readShare = [&](std::size_t reader, const std::function<void()>& betweenStripes) {
        try {
            findings[reader] = readStripesInOrder(source, marks, round, std::span(buffers[reader].get(), kStripeBytes),
                                                  betweenStripes);
        } catch (...) {
            failures[reader] = std::current_exception();
            lowerTo(round.end, 0);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t reader = 1; reader < buffers.size(); ++reader) {
            threads.emplace_back(readShare, reader, [] {});
        }
    } catch (const std::exception&) {
        // No more threads to be had: the readers that started share the stripes.
    }
    readShare(0, [&] { watch.advance(counters.settled.load(), counters.read.load()); });
    for (std::thread& thread : threads) {
        thread.join();
    }
    Findings all;
    for (std::size_t reader = 0; reader < buffers.size(); ++reader) {
        if (failures[reader]) {
            std::rethrow_exception(failures[reader]);
        }
        all.merge(std::move(findings[reader]));
    }
    return all;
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

// Every buffer is taken before a thread starts; a reader that cannot have
// one is not started, and the others read its share.
void addReaderBuffers(std::vector<AlignedBuffer>& buffers, unsigned readers)
{
    while (buffers.size() < readers) {
        AlignedBuffer buffer = tryStripeBuffer();
        if (!buffer) {
            return;
        }
        buffers.push_back(std::move(buffer));
    }
}

Findings outOfMemory()
{
    Findings none;
    none.outOfMemory = true;
    return none;
}

}  // namespace

SearchPlan defaultSearchPlan()
{
    SearchPlan plan;
    plan.readers = std::min(usableCores(), kMostReaders);
    return plan;
}

Findings scanPositioned(const PositionedSource& source, const Marks& marks, const SearchPlan& plan,
                        SearchWatch& watch)
{
    // No exception for this one: where even it cannot be had, there may be
    // no memory left to throw one either.
    AlignedBuffer first = tryStripeBuffer();
    if (!first) {
        return outOfMemory();
    }
    SearchCounters counters;
    std::vector<AlignedBuffer> buffers;
    buffers.push_back(std::move(first));
    source.adviseSequential();
    const bool mayShare = plan.readers > 1;
    Findings findings = searchRound(source, marks, counters, 0, mayShare ? plan.soloStripes * kStripe : kEndOfImage,
                                    buffers, watch);
    if (mayShare && !findings.found && !findings.imageEnded && !interrupted()) {
        // Only the time spent reading: holes skipped say nothing of the
        // device, and solo stripes that were all holes leave no sign of slow media.
        const double readSeconds = static_cast<double>(counters.readNanoseconds.load()) * 1e-9;
        const bool fastMedia =
            static_cast<double>(counters.read.load()) >= plan.fastMediaBytesPerSecond * readSeconds;
        addReaderBuffers(buffers, fastMedia ? plan.readers : 1);
        findings.merge(searchRound(source, marks, counters, plan.soloStripes, kEndOfImage, buffers, watch));
    }
    findings.settledBytes = counters.settled.load();
    return findings;
}

Findings scanStream(StreamSource& source, const Marks& marks, SearchWatch& watch)
{
    const AlignedBuffer buffer = tryStripeBuffer();
    if (!buffer) {
        return outOfMemory();
    }
    const std::span stripe(buffer.get(), kStripeBytes);
    Findings findings;
    for (;;) {
        const std::int64_t position = source.position();
        const ImageRead got = source.readForward(stripe);
        testBlocks(stripe.first(got.bytes), position, marks, findings);
        findings.settledBytes += static_cast<std::int64_t>(got.bytes);
        if (findings.found) {
            source.keepFrom(findings.found->position);  // the later phases read on from there
            return findings;
        }
        if (got.bytes < stripe.size() || interrupted()) {
            findings.imageEnded = true;  // the stream ended, or failed where it cannot be read again
            return findings;
        }
        watch.advance(findings.settledBytes, findings.settledBytes);
    }
}

Findings scanBlocks(ImageSource& source, const Marks& marks, SearchWatch& watch)
{
    struct Ended {
        SearchWatch& watch;
        ~Ended() { watch.end(); }
    } ended{watch};
    if (StreamSource* stream = source.stream()) {
        watch.begin(-1);
        return scanStream(*stream, marks, watch);
    }
    watch.begin(source.positioned()->knownSize());
    return scanPositioned(*source.positioned(), marks, defaultSearchPlan(), watch);
}

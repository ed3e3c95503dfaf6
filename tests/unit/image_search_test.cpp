// The block search on a stand-in device held in memory, with one reader and
// with eight readers forced (whatever the cores of the machine), over images
// larger than the solo stripes: the nearest block wins whichever reader
// finds it first, read errors count only ahead of it, holes are skipped and
// counted once, and an image that ends inside a stripe is searched to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "search/image_search.h"
#include "labelled_case.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Labelled;

constexpr auto kStripe = static_cast<std::int64_t>(kStripeBytes);
const BlockMark kMark{54, "MK"};

struct Range {
    std::int64_t start;
    std::int64_t end;
    bool holds(std::int64_t p) const { return p >= start && p < end; }
};

// A device in memory. Reads that start in a slow range wait first, so that a
// test decides which reader finishes first; reads that start in a failing
// range fail, and reads that run into one stop short at it, as a card's do.
// Outside the data ranges (when any are given) the image is a hole.
class MemoryDevice : public PositionedSource {
public:
    explicit MemoryDevice(std::string bytes) : PositionedSource(-1, false), bytes_(std::move(bytes)) {}

    std::vector<Range> slow;
    std::chrono::milliseconds slowness = 300ms;
    std::vector<Range> failing;
    std::vector<Range> data;  // empty: no holes
    mutable std::atomic<int> inFlight{0};
    mutable std::atomic<int> mostInFlight{0};
    mutable std::atomic<std::int64_t> bytesRead{0};

    ImageRead readAt(std::int64_t position, std::span<std::uint8_t> into) const override
    {
        mostInFlight = std::max(mostInFlight.load(), ++inFlight);
        for (const Range& r : slow) {
            if (r.holds(position)) {
                std::this_thread::sleep_for(slowness);
            }
        }
        ImageRead got = readNow(position, into);
        --inFlight;
        bytesRead += static_cast<std::int64_t>(got.bytes);
        return got;
    }

    std::int64_t nextDataPosition(std::int64_t position) const override
    {
        if (data.empty()) {
            return position;
        }
        for (const Range& r : data) {
            if (r.end > position) {
                return std::max(position, r.start);
            }
        }
        return -1;
    }

    std::int64_t nextHolePosition(std::int64_t position) const override
    {
        for (const Range& r : data) {
            if (r.holds(position)) {
                return r.end;
            }
        }
        return size();
    }

    std::int64_t knownSize() const override { return size(); }

private:
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

    ImageRead readNow(std::int64_t position, std::span<std::uint8_t> into) const
    {
        auto count = std::min<std::int64_t>(static_cast<std::int64_t>(into.size()),
                                            std::max<std::int64_t>(0, size() - position));
        int error = 0;
        for (const Range& r : failing) {
            if (r.holds(position)) {
                return {0, EIO};
            }
            if (r.start > position && r.start < position + count) {
                count = r.start - position;
                error = EIO;  // what a read of the rest would give
            }
        }
        std::copy_n(bytes_.begin() + position, count, into.begin());
        return {static_cast<std::size_t>(count), error};
    }

    std::string bytes_;
};

std::string imageWithMarks(std::int64_t size, const std::vector<std::int64_t>& marks, const std::string& mark = "MK")
{
    std::string image(static_cast<std::size_t>(size), '\0');
    for (const std::int64_t at : marks) {
        image.replace(static_cast<std::size_t>(at + 54), mark.size(), mark);
    }
    return image;
}

const SearchPlan kOneReader{1, 64, 500e6};
// Eight readers past the first two stripes, whatever the device's speed.
const SearchPlan kEightReaders{8, 2, 0};

Findings search(const MemoryDevice& device, const SearchPlan& plan)
{
    UnwatchedSearch watch;
    return scanPositioned(device, {std::span(&kMark, 1), {}}, plan, watch);
}

struct ScanCase : Labelled {
    std::int64_t imageBytes;
    std::vector<std::int64_t> marks;  // block positions that get the mark
    std::optional<std::int64_t> found;
    std::string written = "MK";  // what stands at each mark
};

class FirstMarkedBlock : public ::testing::TestWithParam<std::tuple<ScanCase, bool>> {};

TEST_P(FirstMarkedBlock, IsFoundByOneReaderAndByEight)
{
    const auto& [c, eight] = GetParam();
    const std::string image = imageWithMarks(c.imageBytes, c.marks, c.written);
    const MemoryDevice device(image);

    const Findings findings = search(device, eight ? kEightReaders : kOneReader);

    ASSERT_EQ(findings.found.has_value(), c.found.has_value());
    if (findings.found) {
        EXPECT_EQ(findings.found->position, *c.found);
        EXPECT_TRUE(std::equal(findings.found->bytes.begin(), findings.found->bytes.end(), image.begin() + *c.found));
    } else {
        EXPECT_EQ(findings.settledBytes, c.imageBytes);
    }
}

// A case run by one reader and by eight: its label and which.
constexpr auto labelAndReaders = [](const auto& info) {
    return std::string(std::get<0>(info.param).label) + (std::get<1>(info.param) ? "EightReaders" : "OneReader");
};

INSTANTIATE_TEST_SUITE_P(
    , FirstMarkedBlock,
    ::testing::Combine(
        ::testing::Values(
            ScanCase{"firstBlock", 4096, {0}, 0}, ScanCase{"nothingMarked", 20 * kStripe, {}, std::nullopt},
            ScanCase{"firstOfTwoWins", 70000, {512 * 40, 512 * 3}, 512 * 3},
            ScanCase{"firstBlockOfALaterStripe", 3 * kStripe, {kStripe * 2}, kStripe * 2},
            ScanCase{"nearestOfOnePerStripe", 19 * kStripe,
                     {kStripe * 17 + 512, kStripe * 12 + 1024, kStripe * 15, kStripe * 13}, kStripe * 12 + 1024},
            ScanCase{"lastWholeBlockOfAPartialLastStripe", 16 * kStripe + 3 * 512 + 100, {16 * kStripe + 2 * 512},
                     16 * kStripe + 2 * 512},
            ScanCase{"lastBlockOfAStripe", 3 * kStripe, {kStripe - 512}, kStripe - 512},
            ScanCase{"lastWholeBlock", 512 * 100 + 300, {512 * 99}, 512 * 99},
            ScanCase{"markInAPartialLastBlock", 512 * 100 + 300, {512 * 100}, std::nullopt},
            ScanCase{"emptyImage", 0, {}, std::nullopt},
            ScanCase{"firstByteAlone", 4096, {0}, std::nullopt, "MX"}),
        ::testing::Bool()),
    labelAndReaders);

TEST(EightReaders, TheNearestBlockWinsWhenALaterStripeIsReadFirst)
{
    MemoryDevice device(imageWithMarks(40 * kStripe, {10 * kStripe + 512, 12 * kStripe}));
    device.slow = {{10 * kStripe, 11 * kStripe}};

    const Findings findings = search(device, kEightReaders);

    ASSERT_TRUE(findings.found);
    EXPECT_EQ(findings.found->position, 10 * kStripe + 512);
    EXPECT_GT(device.mostInFlight.load(), 1);
}

// The winner's stripe is slow, so that the other readers read past it and
// meet bad blocks there too; only those ahead of the winner count.
TEST(EightReaders, CountBadBlocksOnlyAheadOfTheWinner)
{
    MemoryDevice device(imageWithMarks(40 * kStripe, {15 * kStripe}));
    device.slow = {{15 * kStripe, 16 * kStripe}};
    for (const std::int64_t stripe : {3, 5, 8, 11, 13, 17, 18, 19}) {
        device.failing.push_back({stripe * kStripe + 1024, stripe * kStripe + 1536});
    }

    const Findings findings = search(device, kEightReaders);

    ASSERT_TRUE(findings.found);
    EXPECT_EQ(findings.found->position, 15 * kStripe);
    EXPECT_EQ(findings.unreadableAhead(), 5);
}

struct HoleCase : Labelled {
    std::vector<Range> data;
    std::vector<std::int64_t> marks;
    std::optional<std::int64_t> found;
};

class SparseImage : public ::testing::TestWithParam<std::tuple<HoleCase, bool>> {};

// Progress counts every byte once: read, or skipped as a hole, never more
// than the image holds.
TEST_P(SparseImage, HolesAreSkippedAndCountedOnce)
{
    const auto& [c, eight] = GetParam();
    const std::int64_t size = 40 * kStripe;
    MemoryDevice device(imageWithMarks(size, c.marks));
    device.data = c.data;

    const Findings findings = search(device, eight ? kEightReaders : kOneReader);

    ASSERT_EQ(findings.found.has_value(), c.found.has_value());
    if (c.found) {
        EXPECT_EQ(findings.found->position, *c.found);
        EXPECT_LE(findings.settledBytes, size);
    } else {
        EXPECT_EQ(findings.settledBytes, size);
    }
    std::int64_t dataBytes = 0;
    for (const Range& r : c.data) {
        dataBytes += r.end - r.start;
    }
    EXPECT_LE(device.bytesRead.load(), dataBytes + 2 * kStripe * static_cast<std::int64_t>(c.data.size()));
}

INSTANTIATE_TEST_SUITE_P(
    , SparseImage,
    ::testing::Combine(
        ::testing::Values(
            // The hole runs from the first stripe over the solo stripes' end.
            HoleCase{"labelRightAfterAHoleThatCrossesTheSoloLimit", {{0, kStripe}, {25 * kStripe, 26 * kStripe}},
                     {25 * kStripe}, 25 * kStripe},
            HoleCase{"labelInsideAStripeAfterAHole", {{0, 512}, {7 * kStripe + 4096, 8 * kStripe}},
                     {7 * kStripe + 4096}, 7 * kStripe + 4096},
            HoleCase{"nothingButHolesPastTheStart", {{0, kStripe}}, {}, std::nullopt},
            HoleCase{"dataAfterTheHoleHoldsNoLabel", {{0, kStripe}, {30 * kStripe, 31 * kStripe}}, {}, std::nullopt}),
        ::testing::Bool()),
    labelAndReaders);

// Solo stripes that are all holes read nothing, and so say nothing of the
// device's speed: the data after them is read by several readers, as on any
// fast media, not by one as on a card reader.
TEST(RateGate, HolesAheadOfTheDataDoNotPassForSlowMedia)
{
    const SearchPlan plan = {8, 64, 500e6};
    MemoryDevice device(imageWithMarks(100 * kStripe, {}));
    device.data = {{64 * kStripe, 100 * kStripe}};  // after 8 MiB of holes
    device.slow = {{64 * kStripe, 72 * kStripe}};
    device.slowness = 100ms;

    const Findings findings = search(device, plan);

    EXPECT_FALSE(findings.found);
    EXPECT_GT(device.mostInFlight.load(), 1);
}

// The early stripes of the shared part are slow: the readers that take the
// later ones reach the image's end, inside a stripe, first.
TEST(EightReaders, SearchAnImageThatEndsInsideAStripeWhileOthersStillRead)
{
    const std::int64_t size = 20 * kStripe + 3 * 512 + 100;
    for (const bool marked : {true, false}) {
        MemoryDevice device(imageWithMarks(size, marked ? std::vector<std::int64_t>{20 * kStripe + 1024}
                                                        : std::vector<std::int64_t>{}));
        device.slow = {{2 * kStripe, 6 * kStripe}};
        device.slowness = 100ms;

        const Findings findings = search(device, kEightReaders);

        EXPECT_EQ(findings.found.has_value(), marked);
        if (marked) {
            EXPECT_EQ(findings.found->position, 20 * kStripe + 1024);
        } else {
            EXPECT_TRUE(findings.imageEnded);
            EXPECT_EQ(findings.settledBytes, size);
        }
    }
}

// A device slower than fast media is searched by one reader in order, as cat
// would read it; a fast one by several.
TEST(SearchPlan, MoreReadersStartOnlyOnFastMedia)
{
    for (const double fastMedia : {1e18, 0.0}) {
        MemoryDevice device(imageWithMarks(30 * kStripe, {}));
        device.slow = {{0, 30 * kStripe}};
        device.slowness = 5ms;

        search(device, {8, 2, fastMedia});

        if (fastMedia > 0) {
            EXPECT_EQ(device.mostInFlight.load(), 1);
        } else {
            EXPECT_GT(device.mostInFlight.load(), 1);
        }
    }
}

}  // namespace

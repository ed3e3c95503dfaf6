// The block scan: the first whole, aligned block that carries the mark, across
// the boundaries of the chunks it reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fat12/block_scan.h"

namespace {

// Each case writes a zero-filled temporary image with the mark at chosen byte offsets, runs
// scanBlocks on its descriptor, and compares the result with the expected block position and with
// the image's own bytes there. The cases put marks at chunk edges, off the block grid, in several
// stripes at once and in a cut-off last block.
constexpr std::size_t kChunk = kStripeBytes;  // what one read brings in

// The mark stands 54 bytes into its block, so a case that marks byte 54 + 512 * 3 = 1590 expects
// position 1536.
const BlockMark kMark{54, "MK"};

struct ScanCase {
    const char* label;
    std::size_t imageBytes;
    std::vector<std::size_t> marks;  // byte offsets that get the mark
    std::optional<std::int64_t> found;
    std::string written = "MK";  // what stands at each mark
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.label;
}

class BlockScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(BlockScan, FindsTheFirstWholeMarkedBlock)
{
    const ScanCase& c = GetParam();
    // mkstemp writes the chosen name over the X's, so the string must be writable; unlink later
    // uses the result.
    std::string path = ::testing::TempDir() + "block-scan-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::string image(c.imageBytes, '\0');
    for (const std::size_t mark : c.marks) {
        // As many bytes are replaced as are put in, so the image keeps its size while the mark
        // fits before its end.
        image.replace(mark, c.written.size(), c.written);
    }
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ImageState state;
    state.imageFd = fd;

    // The result is taken while the descriptor is open; closing and unlinking come before the
    // checks, so that a failed one leaves no file behind.
    const auto found = scanBlocks(state, kMark).found;
    ::close(fd);
    ::unlink(path.c_str());

    // A mismatch ends the test here, so the expected position is dereferenced below only when
    // there is one.
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (found) {
        EXPECT_EQ(found->position, *c.found);
        EXPECT_TRUE(std::equal(found->bytes.begin(), found->bytes.end(), image.begin() + *c.found));
    }
}

// An image of 512 * 100 + 300 bytes has its last whole block at 50688; the one at 51200 has just
// 300 bytes, so a mark there must not be found. The labels become test names, so they must be
// unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    , BlockScan,
    ::testing::Values(ScanCase{"firstBlock", 4096, {54}, 0}, ScanCase{"nothingMarked", 70000, {}, std::nullopt},
                      ScanCase{"unalignedMarkOnly", 70000, {54 + 100}, std::nullopt},
                      ScanCase{"firstOfTwoWins", 70000, {54 + 512 * 40, 54 + 512 * 3}, 512 * 3},
                      ScanCase{"firstBlockOfALaterChunk", 3 * kChunk, {54 + kChunk * 2}, kChunk * 2},
                      // Each of several readers finds one; the nearest wins.
                      ScanCase{"nearestOfOnePerStripe", 9 * kChunk,
                               {54 + kChunk * 7 + 512, 54 + kChunk * 2 + 1024, 54 + kChunk * 5, 54 + kChunk * 3},
                               kChunk * 2 + 1024},
                      ScanCase{"lastWholeBlockOfAPartialLastStripe", 6 * kChunk + 3 * 512 + 100,
                               {54 + 6 * kChunk + 2 * 512}, 6 * kChunk + 2 * 512},
                      ScanCase{"lastBlockOfAChunk", 3 * kChunk, {54 + kChunk - 512}, kChunk - 512},
                      ScanCase{"imageOfExactlyOneChunk", kChunk, {54 + kChunk - 512}, kChunk - 512},
                      ScanCase{"lastWholeBlock", 512 * 100 + 300, {54 + 512 * 99}, 512 * 99},
                      ScanCase{"markInAPartialLastBlock", 512 * 100 + 300, {54 + 512 * 100}, std::nullopt},
                      ScanCase{"emptyImage", 0, {}, std::nullopt},
                      ScanCase{"firstByteAlone", 4096, {54}, std::nullopt, "MX"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// The two block scans, mapping and reading, find the same block on any image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fat12/block_scan.h"

namespace {

constexpr std::size_t kSmallWindow = 8192;  // 16 blocks, so a few blocks' image spans many windows

bool markedBlock(std::span<const std::uint8_t> block)
{
    return block[54] == 'M';
}

struct ScanCase {
    const char* label;
    std::size_t imageBytes;
    std::vector<std::size_t> marks;  // byte offsets that get the mark
    std::optional<std::int64_t> found;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.label;
}

class BlockScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(BlockScan, MappingAndReadingAgree)
{
    const ScanCase& c = GetParam();
    std::string path = ::testing::TempDir() + "block-scan-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::string image(c.imageBytes, '\0');
    for (const std::size_t mark : c.marks) {
        image[mark] = 'M';
    }
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ImageState state;
    state.imageFd = fd;

    const MappedScan mapped =
        scanBlocksByMapping(fd, static_cast<std::int64_t>(image.size()), 0, kSmallWindow, markedBlock);
    const auto read = scanBlocksByReading(state, 0, markedBlock);
    const auto chosen = scanBlocks(state, markedBlock);
    ::close(fd);
    ::unlink(path.c_str());

    const auto position = [](const std::optional<ScannedBlock>& block) {
        return block ? std::optional<std::int64_t>(block->position) : std::nullopt;
    };
    EXPECT_EQ(position(mapped.found), c.found);
    EXPECT_EQ(position(read), c.found);
    EXPECT_EQ(position(chosen), c.found);
    if (mapped.found && read) {
        EXPECT_EQ(mapped.found->bytes, read->bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , BlockScan,
    ::testing::Values(ScanCase{"firstBlock", 4096, {54}, 0}, ScanCase{"nothingMarked", 70000, {}, std::nullopt},
                      ScanCase{"unalignedMarkOnly", 70000, {54 + 100}, std::nullopt},
                      ScanCase{"firstOfTwoWins", 70000, {54 + 512 * 40, 54 + 512 * 3}, 512 * 3},
                      ScanCase{"firstBlockOfALaterWindow", 70000, {54 + kSmallWindow * 2}, kSmallWindow * 2},
                      ScanCase{"lastBlockOfAWindow", 70000, {54 + kSmallWindow - 512}, kSmallWindow - 512},
                      ScanCase{"lastWholeBlock", 512 * 100 + 300, {54 + 512 * 99}, 512 * 99},
                      ScanCase{"markInAPartialLastBlock", 512 * 100 + 300, {54 + 512 * 100}, std::nullopt},
                      ScanCase{"pastTheReadChunk", 512 * 700, {54 + 512 * 600}, 512 * 600},
                      ScanCase{"emptyImage", 0, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// The allocation table of each width: the 12-bit packing, the 16- and
// 32-bit entries with their marks and FAT32's 28-bit mask, the data
// clusters a volume has, and where a folder's chain goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "labelled_case.h"

#include "volume/fat/fat_table.h"

namespace {

using namespace testing_support;

FatTable tableStartingWith(std::initializer_list<std::uint8_t> bytes)
{
    FatTable table = fat12Table();
    std::copy(bytes.begin(), bytes.end(), table.bytes.begin());
    return table;
}

TEST(NextCluster, UnpacksEvenAndOddEntriesOfAFormattedTable)
{
    // Entries 0 and 1 (media byte, end mark), then 2 -> 3 -> 4 -> end.
    const FatTable table = tableStartingWith({0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00});
    EXPECT_EQ(nextCluster(table, 0), 0xFF8);
    EXPECT_EQ(nextCluster(table, 1), 0xFFF);
    EXPECT_EQ(nextCluster(table, 2), 0x003);
    EXPECT_EQ(nextCluster(table, 3), 0x004);
    EXPECT_EQ(nextCluster(table, 4), 0xFFF);
    EXPECT_EQ(nextCluster(table, 5), 0x000);
}

TEST(NextCluster, ReachesEveryEntryOfTheTwelveBitRange)
{
    FatTable table = fat12Table();
    // Cluster 4094 is even: bytes 6141 and 6142, low 12 bits.
    table.bytes[6141] = 0x34;
    table.bytes[6142] = 0xA2;
    // Cluster 4095 is odd: bytes 6142 and 6143, high 12 bits.
    table.bytes[6143] = 0xBC;
    EXPECT_EQ(nextCluster(table, 4094), 0x234);
    EXPECT_EQ(nextCluster(table, 4095), 0xBCA);
    // Cluster 1500 lies past the first 1536 bytes of the table.
    table.bytes[2250] = 0x21;
    table.bytes[2251] = 0x03;
    EXPECT_EQ(nextCluster(table, 1500), 0x321);
}

TEST(NextCluster, ClustersWithoutAnEntryEndTheChain)
{
    const FatTable table = fat12Table();
    EXPECT_EQ(nextCluster(table, -1), 0xFFF);
    EXPECT_EQ(nextCluster(table, 4096), 0xFFF);
}

TEST(IsDataCluster, ReservedBadAndEndValuesAreNotData)
{
    struct Case {
        std::int32_t cluster;
        bool data;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{0xFF0, true}, Case{0xFF5, true},
                         Case{0xFF6, true}, Case{0xFF7, false}, Case{0xFF8, false}, Case{0xFFF, false}}) {
        EXPECT_EQ(isDataCluster(fat12Table(), c.cluster), c.data) << "cluster " << c.cluster;
    }
}

// A table of `bits` for a volume of 100 data clusters (numbers 2 to 101),
// with `stored` as cluster 5's entry and cluster 6 to 101 in use.
FatTable tableWithEntry(unsigned bits, std::uint32_t stored)
{
    FatTable table = fatTableFor(bits, 100, 1 << 20, 2);
    table.bytes.resize(static_cast<std::size_t>(table.bytesToLoad));  // a FAT32 table grows as it is read
    const auto put = [&](std::int32_t cluster, std::uint32_t value) {
        const auto at = static_cast<std::size_t>(cluster) * bits / 8;
        for (unsigned byte = 0; byte < bits / 8; ++byte) {
            table.bytes[at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
        }
    };
    for (std::int32_t cluster = 6; cluster < 102; ++cluster) {
        put(cluster, bits == 16 ? 0xFFFF : 0x0FFFFFFF);
    }
    put(5, stored);
    return table;
}

struct EntryCase : Labelled {
    unsigned bits;
    std::uint32_t stored;      // cluster 5's entry as the image holds it
    std::int32_t next;         // what it reads as
    FolderChainStep::Kind step;  // what it makes of a folder's chain at cluster 5
};

class TableEntry : public ::testing::TestWithParam<EntryCase> {};

// Each mark from the bad one up ends a folder's chain; the number below
// the bad mark, or a cluster past the volume's last, is a broken link; on
// FAT32 the top 4 bits of an entry are no part of it.
TEST_P(TableEntry, ReadsAsItsWidthAndMarksSay)
{
    const EntryCase& c = GetParam();
    const FatTable table = tableWithEntry(c.bits, c.stored);
    const ClusterSet none(table.clusterLimit);

    EXPECT_EQ(nextCluster(table, 5), c.next);
    const FolderChainStep step = folderChainStep(table, 5, none);
    EXPECT_EQ(step.kind, c.step);
    if (c.step == FolderChainStep::Kind::next) {
        EXPECT_EQ(step.cluster, c.next);
    }
}

using Step = FolderChainStep::Kind;
INSTANTIATE_TEST_SUITE_P(
    Widths, TableEntry,
    ::testing::Values(EntryCase{"fat16Link", 16, 0x0006, 6, Step::next},
                      EntryCase{"fat16LinkToTheLastCluster", 16, 101, 101, Step::next},
                      EntryCase{"fat16LinkPastTheVolume", 16, 102, 102, Step::broken},
                      EntryCase{"fat16BelowTheBadMark", 16, 0xFFF6, 0xFFF6, Step::broken},
                      EntryCase{"fat16BadMark", 16, 0xFFF7, 0xFFF7, Step::end},
                      EntryCase{"fat16FirstEndMark", 16, 0xFFF8, 0xFFF8, Step::end},
                      EntryCase{"fat16EndMarkFFE", 16, 0xFFFE, 0xFFFE, Step::end},
                      EntryCase{"fat16EndMark", 16, 0xFFFF, 0xFFFF, Step::end},
                      EntryCase{"fat16Free", 16, 0x0000, 0, Step::broken},
                      EntryCase{"fat32Link", 32, 0x00000006, 6, Step::next},
                      EntryCase{"fat32LinkWithItsTopBitsSet", 32, 0xF0000006, 6, Step::next},
                      EntryCase{"fat32LinkPastTheVolume", 32, 102, 102, Step::broken},
                      EntryCase{"fat32LinkAt2To24", 32, 0x01000000, 0x01000000, Step::broken},
                      EntryCase{"fat32BelowTheBadMark", 32, 0x0FFFFFF6, 0x0FFFFFF6, Step::broken},
                      EntryCase{"fat32BadMark", 32, 0x0FFFFFF7, 0x0FFFFFF7, Step::end},
                      EntryCase{"fat32BadMarkWithItsTopBitsSet", 32, 0xFFFFFFF7, 0x0FFFFFF7, Step::end},
                      EntryCase{"fat32FirstEndMark", 32, 0x0FFFFFF8, 0x0FFFFFF8, Step::end},
                      EntryCase{"fat32EndMarkFFE", 32, 0x0FFFFFFE, 0x0FFFFFFE, Step::end},
                      EntryCase{"fat32EndMarkAsWindowsWritesIt", 32, 0xFFFFFFFF, 0x0FFFFFFF, Step::end},
                      EntryCase{"fat32FreeWithItsTopBitsSet", 32, 0xF0000000, 0, Step::broken}),
    caseLabel);

// A volume of 100 data clusters has clusters 2 to 101, whatever its width:
// the two reserved entries come before the first data cluster, and what
// the table holds past the last belongs to no cluster of the volume.
TEST(TableEntry, TheVolumesLastClusterIsData)
{
    for (const unsigned bits : {12U, 16U, 32U}) {
        const FatTable table = fatTableFor(bits, 100, 1 << 20, 2);
        EXPECT_TRUE(isDataCluster(table, 101)) << bits;
        EXPECT_FALSE(isDataCluster(table, 102)) << bits;
        EXPECT_EQ(nextCluster(table, 102), table.endMark) << bits;
    }
}

}  // namespace

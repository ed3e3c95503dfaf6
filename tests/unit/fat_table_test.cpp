// The 12-bit packing of the allocation table and the rule for data clusters.
#include <gtest/gtest.h>

#include <algorithm>

#include "volume/fat/fat_table.h"

namespace {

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

}  // namespace

// The cluster set: the same members whether it holds them as a hash set or
// as a bit a number, and nothing outside its numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "volume/cluster_set.h"

namespace {

// Enough members to pass from the hash set to the bits on a set of 10,000
// numbers (a member costs 45 bytes, a number an eighth of one), with some
// taken out again on either side of the change.
TEST(ClusterSet, KeepsItsMembersAcrossTheChangeToBits)
{
    ClusterSet set(10000);
    std::vector<std::int32_t> members;
    for (std::int32_t cluster = 2; cluster < 10000; cluster += 97) {
        set.set(cluster);
        members.push_back(cluster);
    }
    set.reset(2);
    set.reset(9993);
    for (std::int32_t cluster = 0; cluster < 10000; ++cluster) {
        const bool member = cluster % 97 == 2 && cluster != 2 && cluster != 9993;
        ASSERT_EQ(set.test(cluster), member) << cluster;
    }
    set.set(2);
    EXPECT_TRUE(set.test(2));
}

TEST(ClusterSet, HoldsNoNumberOutsideItsRange)
{
    for (const bool dense : {false, true}) {
        ClusterSet set(100);
        for (std::int32_t cluster = 0; dense && cluster < 100; ++cluster) {
            set.set(cluster);
        }
        for (const std::int32_t outside : {-1, 100, 1 << 30}) {
            set.set(outside);
            EXPECT_FALSE(set.test(outside)) << outside << (dense ? " dense" : " sparse");
        }
        EXPECT_EQ(set.test(99), dense);
    }
    ClusterSet empty(0);
    empty.set(0);
    EXPECT_FALSE(empty.test(0));
}

}  // namespace

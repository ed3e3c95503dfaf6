// A set of a volume's cluster numbers, cheap whether it holds a few or
// most of them.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

// It starts as a hash set of its members, so that a set that one short
// chain fills costs what the chain has, not what the volume has (268
// million numbers on FAT32), and turns into a bit a number once its
// members would cost more than that: a chain of millions of clusters then
// costs an eighth of a byte a cluster of the volume, not the 45 bytes a
// member of a hash set takes.
class ClusterSet {
public:
    // Numbers from 0 up to, not including, `limit`; others are never members.
    explicit ClusterSet(std::int32_t limit);
    bool test(std::int32_t cluster) const;
    void set(std::int32_t cluster);
    void reset(std::int32_t cluster);

private:
    void mark(std::int32_t cluster, bool member);
    void becomeDense();

    std::int32_t limit_;
    std::vector<bool> bits_;                    // once dense
    std::unordered_set<std::int32_t> members_;  // until then
    bool dense_ = false;
};

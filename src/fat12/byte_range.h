// Stretches of image positions, and the few operations on sets of them that
// the stream's kept copy needs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fat12/image_positions.h"

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    bool operator==(const ByteRange&) const = default;
};

// Sorted, with no two ranges touching or overlapping, none empty.
using ByteRanges = std::vector<ByteRange>;

// `ranges` in any order, possibly overlapping, as a sorted set.
ByteRanges normalized(ByteRanges ranges);

ByteRanges intersection(const ByteRanges& a, const ByteRanges& b);

// What of `a` lies outside `b`.
ByteRanges without(const ByteRanges& a, const ByteRanges& b);

// Adds `range` to the set.
void include(ByteRanges& set, ByteRange range);

// How many bytes from `position` on the set holds without a gap.
std::int64_t coveredFrom(const ByteRanges& set, std::int64_t position);

std::int64_t totalBytes(const ByteRanges& set);

// A set of ranges that grows one range at a time, each costing the
// logarithm of the set's size: what a home holds of its chain, whose
// clusters may arrive in any order. Nearly always they arrive in order, and
// the set is one range, held without a node of its own: a card's hundred
// thousand chains cost a few bytes each.
class RangeSet {
public:
    void add(ByteRange range);
    // How many bytes from `position` on the set holds without a gap.
    std::int64_t coveredFrom(std::int64_t position) const;

private:
    ByteRange only_{};                                     // while it is one range
    std::unique_ptr<std::map<std::int64_t, std::int64_t>> more_;  // start -> end; disjoint, none touching
};

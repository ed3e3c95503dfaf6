// Sets of image ranges, kept sorted and merged.
#include "fat12/byte_range.h"

#include <algorithm>

// The set functions rely on ranges sorted by start with gaps between them, which lets them work in
// one pass or by binary search. normalized is the one that accepts disorder: it drops empty
// ranges, sorts the rest and merges neighbours. RangeSet does the same job for ranges added one by
// one, holding a single range in place and moving to a map once a second one stays apart from it.
ByteRanges normalized(ByteRanges ranges)
{
    std::erase_if(ranges, [](const ByteRange& r) { return r.end <= r.start; });
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    ByteRanges merged;
    for (const ByteRange& r : ranges) {
        // Ends are exclusive, so touching ranges merge too: {0,4} and {4,8} become {0,8}. The max
        // keeps a range lying inside the last one from shortening it.
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

ByteRanges intersection(const ByteRanges& a, const ByteRanges& b)
{
    ByteRanges both;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int64_t start = std::max(a[i].start, b[j].start);
        const std::int64_t end = std::min(a[i].end, b[j].end);
        if (start < end) {
            both.push_back({start, end});
        }
        // The range that ends first can meet nothing further; the other may still overlap what
        // follows.
        if (a[i].end < b[j].end) {
            ++i;
        } else {
            ++j;
        }
    }
    return both;
}

ByteRanges without(const ByteRanges& a, const ByteRanges& b)
{
    ByteRanges rest;
    std::size_t j = 0;
    for (const ByteRange& r : a) {
        std::int64_t start = r.start;
        while (j < b.size() && b[j].end <= start) {
            ++j;
        }
        // k looks ahead while j stays, as one range of b may cut several of a: {0,10} and {20,30}
        // without {5,25} leave {0,5} and {25,30}.
        for (std::size_t k = j; k < b.size() && b[k].start < r.end; ++k) {
            if (b[k].start > start) {
                rest.push_back({start, b[k].start});
            }
            start = std::max(start, b[k].end);
        }
        if (start < r.end) {
            rest.push_back({start, r.end});
        }
    }
    return rest;
}

void include(ByteRanges& set, ByteRange range)
{
    // Kept bytes arrive in order, so the new range nearly always extends the last.
    if (!set.empty() && range.start >= set.back().start) {
        if (range.start <= set.back().end) {
            set.back().end = std::max(set.back().end, range.end);
            return;
        }
        if (range.start < range.end) {
            set.push_back(range);
        }
        return;
    }
    // A range that starts before the last one may touch several others, so the whole set is merged
    // again.
    set.push_back(range);
    set = normalized(std::move(set));
}

std::int64_t coveredFrom(const ByteRanges& set, std::int64_t position)
{
    // The last range that starts at or before the position.
    const auto after = std::upper_bound(set.begin(), set.end(), position,
                                        [](std::int64_t p, const ByteRange& r) { return p < r.start; });
    if (after == set.begin()) {
        return 0;
    }
    const ByteRange& r = *(after - 1);
    // No other range can continue this one, since touching ranges were merged: {10,20} gives 5
    // from 15 and 0 from 20.
    return position < r.end ? r.end - position : 0;
}

std::int64_t totalBytes(const ByteRanges& set)
{
    std::int64_t total = 0;
    for (const ByteRange& r : set) {
        total += r.end - r.start;
    }
    return total;
}

void RangeSet::add(ByteRange range)
{
    if (range.end <= range.start) {
        return;
    }
    if (!more_) {
        if (only_.start == only_.end || (range.start <= only_.end && range.end >= only_.start)) {
            only_ = only_.start == only_.end ? range
                                             : ByteRange{std::min(only_.start, range.start), std::max(only_.end, range.end)};
            return;
        }
        // From here on the map alone holds the set, and only_ is no longer read.
        more_ = std::make_unique<std::map<std::int64_t, std::int64_t>>();
        more_->emplace(only_.start, only_.end);
    }
    auto& ranges = *more_;
    // Every range that touches it joins it.
    auto r = ranges.upper_bound(range.start);
    if (r != ranges.begin() && std::prev(r)->second >= range.start) {
        --r;
    }
    // The range grows as it absorbs others, and goes in only after they are erased: {4,8} added to
    // {0,4} and {8,12} leaves {0,12}.
    while (r != ranges.end() && r->first <= range.end) {
        range.start = std::min(range.start, r->first);
        range.end = std::max(range.end, r->second);
        r = ranges.erase(r);
    }
    ranges.emplace(range.start, range.end);
}

std::int64_t RangeSet::coveredFrom(std::int64_t position) const
{
    if (!more_) {
        return position >= only_.start && position < only_.end ? only_.end - position : 0;
    }
    auto r = more_->upper_bound(position);
    if (r == more_->begin()) {
        return 0;
    }
    --r;
    return position < r->second ? r->second - position : 0;
}

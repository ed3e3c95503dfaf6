// Counting the reads to come of each stretch of a stream.
#include "fat12/read_counts.h"

#include <algorithm>

void ReadCounts::plan(const std::vector<ByteRange>& reads)
{
    // Each read adds one from its start and takes it back at its end: the
    // count of a stretch between two such points is the sum up to it.
    std::map<std::int64_t, std::int64_t> change;
    for (const ByteRange& r : reads) {
        if (r.start < r.end) {
            ++change[r.start];
            --change[r.end];
        }
    }
    stretches_.clear();
    std::int64_t count = 0;
    for (auto point = change.begin(); point != change.end(); ++point) {
        count += point->second;
        const auto next = std::next(point);
        if (count > 0 && next != change.end()) {
            stretches_.emplace(point->first, Stretch{next->first, count});
        }
    }
}

ByteRanges ReadCounts::read(ByteRange read)
{
    ByteRanges done;
    auto s = stretches_.upper_bound(read.start);
    if (s != stretches_.begin()) {
        --s;
    }
    while (s != stretches_.end() && s->first < read.end) {
        // Only stretches the read covers whole: a read always covers the
        // stretches of a planned read, and a stray one must let nothing go.
        if (s->second.end <= read.start || s->first < read.start || s->second.end > read.end) {
            ++s;
            continue;
        }
        if (--s->second.reads > 0) {
            ++s;
            continue;
        }
        done.push_back({s->first, s->second.end});
        s = stretches_.erase(s);
    }
    return normalized(std::move(done));
}

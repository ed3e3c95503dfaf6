// How many more times the later phases will read each stretch of a stream's
// kept bytes, so that a stretch is let go after its last read. A file's data
// is read once, unless another entry shares its clusters (a damaged table,
// two entries naming one chain): then it is kept until the last of them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fat12/byte_range.h"

class ReadCounts {
public:
    // The reads to come, in any order, overlapping or not.
    void plan(const std::vector<ByteRange>& reads);
    // One read of `read` was made: the stretches that no read will need
    // again, sorted and merged.
    ByteRanges read(ByteRange read);

private:
    struct Stretch {
        std::int64_t end = 0;
        std::int64_t reads = 0;
    };
    std::map<std::int64_t, Stretch> stretches_;  // by start; disjoint, none empty
};

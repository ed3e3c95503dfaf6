// Scanning the image block by block, as fast as the image can be read.
#pragma once

#include <cstdint>
#include <span>

#include "source/image_io.h"
#include "search/search_watch.h"
#include "search/single_stripe.h"

// How a file or device is searched: the first `soloStripes` stripes by one
// reader alone (most volumes lie near the start, and threads would cost more
// than they save on a floppy image); past them, `readers` readers at once,
// but only where the solo stripes came in at `fastMediaBytesPerSecond` or
// faster. A slower device is a card reader or a disk, which serves one
// reader in order best: more readers there only make it seek.
struct SearchPlan {
    unsigned readers = 1;
    std::int64_t soloStripes = 64;
    double fastMediaBytesPerSecond = 500e6;
};

// The plan for this machine: as many readers as the cores this process may
// use, up to eight.
SearchPlan defaultSearchPlan();

// The first whole 512-byte block, from the image's first byte on, that
// carries `marks.wanted`; on the way, the first block that carries any of
// `marks.noted`. A last piece shorter than a block is never tested. A block
// that cannot be read is passed over and counted: on a failing card the
// volume may still lie behind it. Holes of a sparse file are not read at
// all. Readers take the stripes in order from one counter, so the device
// sees requests close to in order, whichever reader sends them; the nearest
// block wins whichever reader finds it first. Memory stays the same
// whatever the image's size.
Findings scanPositioned(const PositionedSource& source, const Marks& marks, const SearchPlan& plan,
                        SearchWatch& watch);

// The same for a stream, read forward once; the bytes from the found block
// on are kept for the later phases.
Findings scanStream(StreamSource& source, const Marks& marks, SearchWatch& watch);

// Either of the two, as the image can be read, with the default plan.
Findings scanBlocks(ImageSource& source, const Marks& marks, SearchWatch& watch);

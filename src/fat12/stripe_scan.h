// One stripe of the image, read and tested block by block: the marks a block
// is tested for, and the second, block-by-block read after a failed one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "fat12/block_scan.h"
#include "fat12/image_state.h"

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// A page-aligned buffer of one stripe: the kernel copies into a page-aligned
// buffer several times faster on some processors than into one that starts a
// few bytes past a page boundary.
AlignedBuffer stripeBuffer();
// The same, or an empty pointer where there is no memory for one.
AlignedBuffer tryStripeBuffer();

struct Marks {
    const BlockMark& wanted;
    std::span<const BlockMark> noted;
};

// What the scan learnt from one stripe, or from all the stripes of a reader.
struct Findings {
    std::optional<ScannedBlock> found;
    std::optional<NotedBlock> noted;
    std::int64_t unreadableBlocks = 0;
    bool imageEnded = false;
};

// Tests the whole blocks of `bytes`, which start at image position `base`,
// up to the first that carries the wanted mark; notes the first block that
// carries a noted mark, unless one was noted already.
void testBlocks(std::span<const std::uint8_t> bytes, std::int64_t base, const Marks& marks, Findings& findings);

// Reads and tests the stripe at `position`. Where the read fails, the stripe
// is read again one block at a time, and only the blocks that still cannot
// be read are lost (and counted).
Findings scanStripe(const ImageState& state, std::int64_t position, std::span<std::uint8_t> stripe,
                    const Marks& marks);

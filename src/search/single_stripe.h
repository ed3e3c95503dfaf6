// One stripe of the image, read and tested block by block, and the record of
// what a search learnt: of one stripe, of one reader, of the whole search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "source/image_io.h"

inline constexpr std::size_t kBlockBytes = 512;
// One read of the search: a stripe of a file or device, a step of a stream.
inline constexpr std::size_t kStripeBytes = 256 * kBlockBytes;

struct ScannedBlock {
    std::array<std::uint8_t, kBlockBytes> bytes{};
    std::int64_t position = 0;  // a multiple of 512
    std::size_t mark = 0;       // which of the wanted marks it carries
};

// Bytes that a block must hold at an offset, compared as raw bytes.
struct BlockMark {
    std::size_t offset = 0;
    std::string_view bytes;  // not empty; offset + size stays inside a block
};

// The block searched for carries any of the wanted marks; the first that
// carries a noted one on the way is noted.
struct Marks {
    std::span<const BlockMark> wanted;
    std::span<const BlockMark> noted;
};

// A block that carried one of the noted marks, and which one.
struct NotedBlock {
    std::int64_t position = 0;
    std::size_t mark = 0;  // index into the noted marks
};

struct Findings {
    std::optional<ScannedBlock> found;  // the nearest block that carries a wanted mark
    std::optional<NotedBlock> noted;    // the nearest block that carries a noted mark
    // Blocks that could not be read, by the stripe they lie in: (stripe
    // position, count). In the found block's stripe only those ahead of it
    // are counted, since the stripe is not read past it.
    std::vector<std::pair<std::int64_t, std::int64_t>> unreadable;
    bool imageEnded = false;
    bool outOfMemory = false;  // not even one stripe's buffer could be had
    std::int64_t settledBytes = 0;  // of the image, read or skipped as holes

    // Takes in what another stripe or reader found: the nearest blocks win.
    void merge(Findings&& other);
    // The unreadable blocks ahead of the found block (all, when none was found).
    std::int64_t unreadableAhead() const;
};

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// A page-aligned buffer of one stripe (the kernel copies into a page-aligned
// buffer several times faster on some processors than into one that starts a
// few bytes past a page boundary), or an empty pointer where there is no
// memory for one.
AlignedBuffer tryStripeBuffer();

// Tests the whole blocks of `bytes`, which start at image position `base`,
// up to the first that carries the wanted mark; notes the first block that
// carries a noted mark, unless one was noted already.
void testBlocks(std::span<const std::uint8_t> bytes, std::int64_t base, const Marks& marks, Findings& findings);

// Reads and tests the stripe at `position`. Where the read fails, the stripe
// is read again one block at a time, and only the blocks that still cannot
// be read are lost (and counted).
Findings scanStripe(const PositionedSource& source, std::int64_t position, std::span<std::uint8_t> stripe,
                    const Marks& marks);

// A large allocation table read as the walk needs it, of any format: a card
// of 2 TiB has a table of 256 MiB, of which a few files use a few blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "source/image_io.h"

// A table larger than this, of an image read at positions, is read as the
// walk needs it: a card with a few files costs what those files cost. A
// stream passes its table once, and keeps it whole.
inline constexpr std::int64_t kMostWholeTableBytes = std::int64_t{4} << 20;

inline bool readTableAsNeeded(const ImageSource& image, std::int64_t tableBytes)
{
    return tableBytes > kMostWholeTableBytes && image.positioned() != nullptr;
}

class TableBlocks {
public:
    // The table's copy of `bytes` bytes at `position` of the image.
    TableBlocks(ImageSource& image, std::int64_t position, std::int64_t bytes);

    std::int64_t size() const { return bytes_; }
    // The little-endian 32 bits at `offset` (offset + 4 within the size).
    // Bytes that the image does not have, or that cannot be read, are zero:
    // free entries, as a table read whole keeps them.
    std::uint32_t u32At(std::int64_t offset);
    // Whether a read of the table failed since this was last asked: the
    // walk says so where it met it, once.
    bool failureMet()
    {
        const bool met = failed_ && !failureSaid_;
        failureSaid_ = failureSaid_ || failed_;
        return met;
    }

private:
    struct Block {
        std::int64_t index = -1;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };
    Block& blockOf(std::int64_t index);
    void read(Block& block);

    ImageSource& image_;
    std::int64_t position_;
    std::int64_t bytes_;
    std::vector<Block> blocks_;  // at most a few: the least used is read over
    Block* last_ = nullptr;
    std::uint64_t uses_ = 0;
    bool failed_ = false;
    bool failureSaid_ = false;
};

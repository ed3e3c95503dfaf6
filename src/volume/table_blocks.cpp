// Reading the allocation table a block at a time.
#include "volume/table_blocks.h"

#include <algorithm>
#include <span>

#include "source/little_endian.h"

namespace {

// A block holds 16,384 FAT32 entries; 64 of them are 4 MiB, whatever the
// table's size. A chain that wanders over more reads blocks again, from
// the page cache.
constexpr std::int64_t kBlockBytes = 64 * 1024;
constexpr std::size_t kMostBlocks = 64;
// After a failed read the block is read again in pieces of this size, so
// that one bad sector costs only the entries that lie in it.
constexpr std::size_t kRetryPieceBytes = 512;

}  // namespace

TableBlocks::TableBlocks(ImageSource& image, std::int64_t position, std::int64_t bytes)
    : image_(image), position_(position), bytes_(std::max<std::int64_t>(bytes, 0))
{
    blocks_.reserve(kMostBlocks);  // a block never moves: `last_` stays good
}

std::uint32_t TableBlocks::u32At(std::int64_t offset)
{
    // Entries are 4-byte aligned from the table's start, and blocks a
    // multiple of 4: no entry straddles two.
    Block& block = blockOf(offset / kBlockBytes);
    return readU32(block.bytes, static_cast<std::size_t>(offset % kBlockBytes));
}

TableBlocks::Block& TableBlocks::blockOf(std::int64_t index)
{
    if (last_ != nullptr && last_->index == index) {
        return *last_;
    }
    Block* chosen = nullptr;
    for (Block& block : blocks_) {
        if (block.index == index) {
            chosen = &block;
            break;
        }
    }
    if (chosen == nullptr) {
        if (blocks_.size() < kMostBlocks) {
            blocks_.emplace_back();
            chosen = &blocks_.back();
        } else {
            chosen = &*std::min_element(blocks_.begin(), blocks_.end(),
                                        [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
        }
        chosen->index = index;
        read(*chosen);
    }
    chosen->lastUse = ++uses_;
    last_ = chosen;
    return *chosen;
}

// A piece that fails keeps the bytes that arrived before the failure, and
// the rest of it stays zero; past the image's end, all is zero.
void TableBlocks::read(Block& block)
{
    const std::int64_t start = block.index * kBlockBytes;
    block.bytes.assign(static_cast<std::size_t>(kBlockBytes), 0);
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(bytes_ - start, 0, kBlockBytes));
    const auto into = std::span(block.bytes).first(wanted);
    const ImageRead whole = image_.readAt(position_ + start, into);
    if (!whole.failed()) {
        return;
    }
    for (std::size_t offset = 0; offset < wanted; offset += kRetryPieceBytes) {
        const auto piece = into.subspan(offset, std::min(kRetryPieceBytes, wanted - offset));
        const ImageRead got = image_.readAt(position_ + start + static_cast<std::int64_t>(offset), piece);
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got.bytes), piece.end(), std::uint8_t{0});
        failed_ = failed_ || got.failed();
        if (!got.failed() && got.bytes < piece.size()) {
            break;  // the image ends here
        }
    }
}

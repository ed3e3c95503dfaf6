// The block scan: the image read in chunks that stay in the processor's cache.
#include "fat12/block_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "fat12/image_io.h"

namespace {

// 128 KiB a read: large enough that the system calls cost little, small
// enough that the chunk is still in cache when its blocks are tested.
constexpr std::size_t kReadChunkBytes = 256 * kBlockBytes;
// The kernel copies into a page-aligned buffer several times faster on some
// processors than into one that starts a few bytes past a page boundary.
constexpr std::size_t kPageBytes = 4096;

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

AlignedBuffer alignedBuffer(std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, size));
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    return AlignedBuffer(bytes);
}

// Four million blocks a 2 GiB image: the first byte alone rules out nearly
// all of them, and only a match on it pays for the full comparison.
bool carries(const std::uint8_t* block, const BlockMark& mark)
{
    const auto* wanted = reinterpret_cast<const std::uint8_t*>(mark.bytes.data());
    return block[mark.offset] == wanted[0] && std::memcmp(block + mark.offset, wanted, mark.bytes.size()) == 0;
}

// Tests the whole blocks of `bytes`, which start at image position `base`.
std::optional<ScannedBlock> firstMarkedBlock(std::span<const std::uint8_t> bytes, std::int64_t base,
                                             const BlockMark& mark)
{
    for (std::size_t offset = 0; offset + kBlockBytes <= bytes.size(); offset += kBlockBytes) {
        const auto block = bytes.subspan(offset, kBlockBytes);
        if (carries(block.data(), mark)) {
            ScannedBlock found;
            std::copy(block.begin(), block.end(), found.bytes.begin());
            found.position = base + static_cast<std::int64_t>(offset);
            return found;
        }
    }
    return std::nullopt;
}

struct ChunkScan {
    std::optional<ScannedBlock> found;
    std::int64_t unreadableBlocks = 0;
    bool imageEnded = false;
};

// A chunk that failed, read again one block at a time, so that only the
// blocks that really cannot be read are lost.
ChunkScan scanBlockByBlock(const ImageState& state, std::int64_t position, std::span<std::uint8_t> chunk,
                           const BlockMark& mark)
{
    ChunkScan scan;
    for (std::size_t offset = 0; offset < chunk.size(); offset += kBlockBytes) {
        const auto block = chunk.subspan(offset, kBlockBytes);
        const std::int64_t at = position + static_cast<std::int64_t>(offset);
        const ImageRead got = readImageAt(state, at, block);
        if (got.failed()) {
            ++scan.unreadableBlocks;
            continue;
        }
        scan.found = firstMarkedBlock(block.first(got.bytes), at, mark);
        if (scan.found || got.bytes < block.size()) {
            scan.imageEnded = !scan.found;
            return scan;
        }
    }
    return scan;
}

ChunkScan scanChunk(const ImageState& state, std::int64_t position, std::span<std::uint8_t> chunk,
                    const BlockMark& mark)
{
    const ImageRead got = readImageAt(state, position, chunk);
    if (got.error == ESPIPE) {
        return {std::nullopt, 0, true};  // a pipe cannot be read at positions at all
    }
    if (got.failed()) {
        return scanBlockByBlock(state, position, chunk, mark);
    }
    return {firstMarkedBlock(chunk.first(got.bytes), position, mark), 0, got.bytes < chunk.size()};
}

}  // namespace

BlockScan scanBlocks(const ImageState& state, const BlockMark& mark)
{
    const AlignedBuffer buffer = alignedBuffer(kReadChunkBytes);
    const std::span chunk(buffer.get(), kReadChunkBytes);
    BlockScan result;
    for (std::int64_t position = 0;; position += static_cast<std::int64_t>(kReadChunkBytes)) {
        ChunkScan scan = scanChunk(state, position, chunk, mark);
        result.unreadableBlocks += scan.unreadableBlocks;
        if (scan.found || scan.imageEnded) {
            result.found = std::move(scan.found);
            return result;
        }
    }
}

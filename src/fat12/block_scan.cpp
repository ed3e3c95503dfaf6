// The block scan: the image read in chunks that stay in the processor's cache.
#include "fat12/block_scan.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "fat12/image_io.h"

namespace {

// 128 KiB a read: large enough that the system calls cost little, small
// enough that the chunk is still in cache when its blocks are tested. (A
// moving memory map measured slower: mapping and unmapping each page of the
// image costs more than the kernel's copy.)
constexpr std::size_t kReadChunkBytes = 256 * kBlockBytes;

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

}  // namespace

std::optional<ScannedBlock> scanBlocks(const ImageState& state, const BlockMark& mark)
{
    std::vector<std::uint8_t> chunk(kReadChunkBytes);
    for (std::int64_t position = 0;; position += static_cast<std::int64_t>(chunk.size())) {
        const std::size_t got = readImageAt(state, position, chunk);
        if (auto found = firstMarkedBlock(std::span(chunk).first(got), position, mark)) {
            return found;
        }
        if (got < chunk.size()) {
            return std::nullopt;
        }
    }
}

// Scanning the image block by block, as fast as the image can be read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fat12/image_state.h"

inline constexpr std::size_t kBlockBytes = 512;

struct ScannedBlock {
    std::array<std::uint8_t, kBlockBytes> bytes{};
    std::int64_t position = 0;  // a multiple of 512
};

// Bytes that a block must hold at an offset, compared as raw bytes.
struct BlockMark {
    std::size_t offset = 0;
    std::string_view bytes;  // not empty; offset + size stays inside a block
};

struct BlockScan {
    std::optional<ScannedBlock> found;
    // Blocks ahead of the found one (all of the image's when none was found)
    // that could not be read and were passed over.
    std::int64_t unreadableBlocks = 0;
};

// The first whole 512-byte block, from the image's first byte on, that
// carries `mark`. A last piece shorter than a block is never tested. A block
// that cannot be read is passed over and counted: on a failing card the
// volume may still lie behind it. Memory stays the same whatever the image's
// size, and a block device reads like a file.
BlockScan scanBlocks(const ImageState& state, const BlockMark& mark);

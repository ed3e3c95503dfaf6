// Scanning the image block by block, as fast as the image can be read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fat12/image_state.h"

inline constexpr std::size_t kBlockBytes = 512;
// One read of the scan: a stripe of a file or device, a step of a stream.
inline constexpr std::size_t kStripeBytes = 256 * kBlockBytes;

struct ScannedBlock {
    std::array<std::uint8_t, kBlockBytes> bytes{};
    std::int64_t position = 0;  // a multiple of 512
};

// Bytes that a block must hold at an offset, compared as raw bytes.
struct BlockMark {
    std::size_t offset = 0;
    std::string_view bytes;  // not empty; offset + size stays inside a block
};

// The first block that carried one of the noted marks, and which one.
struct NotedBlock {
    std::int64_t position = 0;
    std::size_t mark = 0;  // index into the noted marks
};

struct BlockScan {
    std::optional<ScannedBlock> found;
    // Blocks ahead of the found one (all of the image's when none was found)
    // that could not be read and were passed over.
    std::int64_t unreadableBlocks = 0;
    // Meaningful when nothing was found: the first block carrying a noted mark.
    std::optional<NotedBlock> firstNoted;
};

// The first whole 512-byte block, from the image's first byte on, that
// carries `wanted`; on the way, the first block that carries any of `noted`.
// A last piece shorter than a block is never tested. A block that cannot be
// read is passed over and counted: on a failing card the volume may still
// lie behind it. Files and devices are read by a few threads at once, holes
// of a sparse file are not read at all, and a stream is read forward, its
// bytes from the found block on kept for the later phases. Memory stays the
// same whatever the image's size.
BlockScan scanBlocks(ImageState& state, const BlockMark& wanted, std::span<const BlockMark> noted = {});

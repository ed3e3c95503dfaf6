// Scanning the image block by block, as fast as the image can be read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fat12/image_state.h"

inline constexpr std::size_t kBlockBytes = 512;

struct ScannedBlock {
    std::array<std::uint8_t, kBlockBytes> bytes{};
    std::int64_t position = 0;  // a multiple of 512
};

using BlockTest = bool (*)(std::span<const std::uint8_t> block);

// The first whole 512-byte block, from the image's first byte on, that passes
// `test`. A last piece shorter than a block is never tested, and a read error
// ends the scan like the end of the image.
std::optional<ScannedBlock> scanBlocks(const ImageState& state, BlockTest test);

// The two ways of scanning, for tests that hold them to the same result.
// Mapping covers [from, size) of a regular file through a moving read-only
// window; it returns where it stopped when the system refuses a mapping.
struct MappedScan {
    std::optional<ScannedBlock> found;
    std::int64_t stoppedAt = 0;  // == size when the scan covered the whole file
};
MappedScan scanBlocksByMapping(int fd, std::int64_t size, std::int64_t from, std::size_t windowBytes, BlockTest test);
std::optional<ScannedBlock> scanBlocksByReading(const ImageState& state, std::int64_t from, BlockTest test);

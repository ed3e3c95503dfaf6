// The single place where the image is read, and the little-endian field helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fat12/image_state.h"

// Reads up to into.size() bytes at an absolute position of the image and
// returns how many arrived. Fewer than asked means the image ends there (or
// cannot be read further); callers decide what a short read means for them,
// and never look at the bytes past the count.
std::size_t readImageAt(const ImageState& state, std::int64_t position, std::span<std::uint8_t> into);

// The unsigned 16-bit little-endian value at `offset`; the caller keeps
// offset + 1 inside the buffer.
inline std::int32_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(readU16(bytes, offset)) |
           (static_cast<std::uint32_t>(readU16(bytes, offset + 2)) << 16);
}

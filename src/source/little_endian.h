// Little-endian fields of on-disk structures, read at a byte offset of any buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The unsigned 16-bit little-endian value at `offset`; the caller keeps
// offset + 1 inside the buffer. Any offset will do, odd ones included.
inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(readU16(bytes, offset)) |
           (static_cast<std::uint32_t>(readU16(bytes, offset + 2)) << 16);
}

inline std::uint64_t readU64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint64_t>(readU32(bytes, offset)) |
           (static_cast<std::uint64_t>(readU32(bytes, offset + 4)) << 32);
}

// Positions in the image: absolute byte offsets from its first byte.
#pragma once

#include <cstdint>
#include <limits>

// A position past every byte of any image: "to the end", where the end is
// not known or does not matter.
inline constexpr std::int64_t kEndOfImage = std::numeric_limits<std::int64_t>::max();

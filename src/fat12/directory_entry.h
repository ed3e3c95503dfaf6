// The 32-byte root-directory record and the two names the tool forms from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fat12/image_state.h"

inline constexpr std::int64_t kDirectoryEntryBytes = 32;
inline constexpr std::size_t kNameBytes = 11;  // 8 of base name, 3 of extension

using NameBytes = std::array<std::uint8_t, kNameBytes>;

struct DirectoryEntry {
    NameBytes nameBytes{};
    std::uint8_t attributes = 0;
    std::int32_t firstCluster = 0;
    std::uint32_t fileSize = 0;
};

inline constexpr std::uint8_t kAttributeVolumeLabel = 0x08;  // also set in every long-name entry
inline constexpr std::uint8_t kAttributeDirectory = 0x10;

// The entry at an absolute position, or nothing when the image cannot supply
// all 32 bytes of it.
std::optional<DirectoryEntry> readDirectoryEntry(const ImageState& state, std::int64_t entryPosition);

// The name bytes with every space left out, wherever it stands; every other
// byte, 0x00 included, is kept as it is. The walk judges a slot by it.
std::string comparisonName(const NameBytes& nameBytes);

// The short name as "BASE.EXT", spaces left out. A '/' becomes '_', so the
// name always stays inside the working directory.
std::string outputFileName(const NameBytes& nameBytes);

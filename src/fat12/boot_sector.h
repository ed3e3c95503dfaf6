// Finding the FAT12 boot sector inside the image, and the volume geometry it gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fat12/image_state.h"

inline constexpr std::size_t kBootSectorBytes = 512;

struct BootSector {
    std::array<std::uint8_t, kBootSectorBytes> block{};
    std::int64_t position = 0;  // a multiple of 512
};

// Scans the image from its first byte for the first whole 512-byte block whose
// type label reads "FAT12", printing the progress line and the outcome.
std::optional<BootSector> findBootSector(const ImageState& state);

// Decodes the layout fields, derives the positions and prints both reports.
VolumeGeometry readVolumeGeometry(const BootSector& bootSector);

// False, after saying why, for a geometry from which no file can be extracted.
bool geometryIsUsable(const VolumeGeometry& geometry);

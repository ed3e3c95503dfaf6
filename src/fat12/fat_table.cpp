// Loading the allocation table and decoding its packed 12-bit entries.
#include "fat12/fat_table.h"

#include <algorithm>
#include <span>

#include "fat12/image_io.h"

namespace {
constexpr std::int32_t kEndOfChainMark = 0xFFF;
}

void loadFatTable(ImageState& state)
{
    const VolumeGeometry& g = state.geometry;
    const std::int64_t tableBytes = std::int64_t{g.bytesPerSector} * g.sectorsPerFat;
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(tableBytes, kFatTableBytes));
    readImageAt(state, g.fatPosition, std::span(state.fatTable).first(wanted));
}

std::int32_t nextCluster(const FatTable& table, std::int32_t cluster)
{
    if (cluster < 0 || cluster >= kClusterNumberLimit) {
        return kEndOfChainMark;
    }
    // Two entries share three bytes: the entry of cluster n starts at byte 3n/2.
    const std::int32_t packed = readU16(table, static_cast<std::size_t>(cluster) * 3 / 2);
    const bool odd = (cluster & 1) != 0;
    return odd ? packed >> 4      // odd clusters keep the high 12 bits
               : packed & 0xFFF;  // even clusters keep the low 12 bits
}

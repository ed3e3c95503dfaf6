// The check of a found boot sector against the start of its table, and the
// backup boot sector read in place of a damaged one.
#include "volume/fat/volume_start.h"

#include "volume/fat/fat_table.h"

#include <array>
#include <optional>
#include <span>

#include "source/little_endian.h"

namespace {

constexpr std::size_t kMediaOffset = 21;          // u8
constexpr std::size_t kBackupSectorOffset = 50;   // u16, FAT32: the backup boot sector's sector

// Whether the table's first entry holds the media byte and every other bit
// of its width; nothing where the image gives no such entry to judge.
std::optional<bool> tableBeginsAsItShould(ImageSource& source, const VolumeGeometry& g, std::uint8_t media)
{
    if (g.fatBits != 16 && g.fatBits != 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> entry{};
    const std::size_t width = g.fatBits / 8;
    if (source.readAt(g.tablePosition, std::span(entry).first(width)).bytes < width) {
        return std::nullopt;
    }
    if (g.fatBits == 16) {
        return readU16(entry, 0) == (0xFF00u | media);
    }
    return fat32Entry(readU32(entry, 0)) == static_cast<std::int32_t>(0x0FFFFF00u | media);
}

}  // namespace

VolumeStart locateVolume(ImageSource& source, const BootSector& found, const VolumeGeometry& geometry,
                         const FatTypes& types)
{
    VolumeStart start{VolumeStart::Kind::asFound, geometry};
    if (firstBrokenField(geometry)) {
        return start;
    }
    const std::uint8_t media = found.bytes[kMediaOffset];
    const std::optional<bool> holds = tableBeginsAsItShould(source, geometry, media);
    if (!holds || *holds) {
        return start;
    }
    start.kind = VolumeStart::Kind::tableUnlike;
    const std::int64_t backupSectors = geometry.fatBits == 32 ? readU16(found.bytes, kBackupSectorOffset) : 0;
    const std::int64_t volumeAt = found.position - backupSectors * geometry.bytesPerSector;
    // The backup lies inside the reserved sectors, after the boot sector itself.
    if (backupSectors < 1 || backupSectors >= geometry.reservedSectors || volumeAt < 0) {
        return start;
    }
    BootSector moved = found;
    moved.position = volumeAt;
    const VolumeGeometry fromThere = readVolumeGeometry(moved, geometry.labelBits, types);
    if (tableBeginsAsItShould(source, fromThere, media) == true) {
        start.kind = VolumeStart::Kind::fromBackup;
        start.geometry = fromThere;
    }
    return start;
}

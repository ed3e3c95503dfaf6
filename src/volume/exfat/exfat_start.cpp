// Choosing the exFAT boot region to read, by its checksum and its backup.
#include "volume/exfat/exfat_start.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "source/little_endian.h"
#include "volume/exfat/exfat_table.h"

namespace {

constexpr std::string_view kExfatName = "EXFAT   ";

std::vector<std::uint8_t> bytesAt(ImageSource& source, std::int64_t position, std::int64_t count)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    if (position < 0) {
        return {};
    }
    const ImageRead got = source.readAt(position, bytes);
    bytes.resize(got.failed() ? 0 : got.bytes);
    return bytes;
}

bool isExfatBootSector(std::span<const std::uint8_t> block)
{
    return block.size() >= 512 &&
           std::equal(kExfatName.begin(), kExfatName.end(), block.begin() + static_cast<std::ptrdiff_t>(kExfatNameOffset));
}

// Whether the FAT of a volume whose boot sector is `boot`, starting at
// `volumeAt`, begins as every exFAT FAT does: the media entry and an end mark.
bool fatBeginsAsItShould(ImageSource& source, std::span<const std::uint8_t> boot, std::int64_t volumeAt)
{
    const ExfatGeometry g = readExfatGeometry(boot, volumeAt);
    const std::vector<std::uint8_t> entries = bytesAt(source, g.fatPosition, 8);
    return entries.size() == 8 && readU32(entries, 0) == 0xFFFFFFF8 && readU32(entries, 4) == 0xFFFFFFFF;
}

ExfatStart startAt(std::span<const std::uint8_t> boot, std::int64_t bootAt, std::int64_t volumeAt, ExfatStart::Kind kind)
{
    ExfatStart start;
    start.kind = kind;
    start.geometry = readExfatGeometry(boot, volumeAt);
    std::copy_n(boot.begin(), start.bootSector.size(), start.bootSector.begin());
    start.bootSectorAt = bootAt;
    return start;
}

}  // namespace

ExfatStart locateExfatVolume(ImageSource& source, const ScannedBlock& found)
{
    const ExfatGeometry g = readExfatGeometry(found.bytes, found.position);
    const std::int64_t sector = g.bytesPerSector;
    if (sector == 0) {
        return startAt(found.bytes, found.position, found.position, ExfatStart::Kind::main);  // its fields say why not
    }
    const std::int64_t regionBytes = kBootRegionSectors * sector;
    const std::vector<std::uint8_t> backup = bytesAt(source, found.position + regionBytes, regionBytes);
    const std::int64_t mainAt = found.position - regionBytes;
    // The search meets the main region first, unless it is gone: then the
    // block found is the backup, and its own volume's FAT says so.
    if (!isExfatBootSector(backup) && mainAt >= 0 && fatBeginsAsItShould(source, found.bytes, mainAt) &&
        !fatBeginsAsItShould(source, found.bytes, found.position)) {
        return startAt(found.bytes, found.position, mainAt, ExfatStart::Kind::backupOfAMissingMain);
    }
    const std::vector<std::uint8_t> region = bytesAt(source, found.position, regionBytes);
    if (bootRegionHoldsItsChecksum(region, sector)) {
        return startAt(found.bytes, found.position, found.position, ExfatStart::Kind::main);
    }
    if (isExfatBootSector(backup) && bootRegionHoldsItsChecksum(backup, sector)) {
        return startAt(std::span(backup).first(512), found.position + regionBytes, found.position,
                       ExfatStart::Kind::backupForChecksum);
    }
    return startAt(found.bytes, found.position, found.position, ExfatStart::Kind::neitherChecksum);
}

// The boot-sector search, the BIOS parameter block fields and the derived positions.
#include "fat12/boot_sector.h"

#include <iostream>
#include <span>
#include <string_view>

#include "fat12/image_io.h"

namespace {

// BIOS parameter block offsets within the boot sector.
constexpr std::size_t kBytesPerSectorOffset = 11;    // u16
constexpr std::size_t kSectorsPerClusterOffset = 13; // u8
constexpr std::size_t kReservedSectorsOffset = 14;   // u16
constexpr std::size_t kFatCountOffset = 16;          // u8
constexpr std::size_t kMaxRootEntriesOffset = 17;    // u16
constexpr std::size_t kSectorsPerFatOffset = 22;     // u16
constexpr std::size_t kTypeLabelOffset = 54;         // 5 bytes of the 8-byte label

// The label is compared as raw bytes, so "fat12" or "FAT16" never match.
constexpr BlockMark kFat12Label{kTypeLabelOffset, "FAT12"};
constexpr std::int64_t kRootEntryBytes = 32;

std::int64_t roundUpToMultiple(std::int64_t value, std::int64_t unit)
{
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

void printFieldReport(const VolumeGeometry& g)
{
    std::cout << "Bytes per sector: " << g.bytesPerSector
              << "\nSectors per cluster: " << static_cast<unsigned>(g.sectorsPerCluster)
              << "\nReserved Sectors: " << g.reservedSectors
              << "\nTotal FATs: " << static_cast<unsigned>(g.fatCount)
              << "\nMax Root Entries: " << g.maxRootEntries
              << "\nSectors Per FAT: " << g.sectorsPerFat << "\n\n";
}

void printPositionReport(const VolumeGeometry& g)
{
    std::cout << "FAT is at " << g.fatPosition << "\nRoot is at " << g.rootPosition
              << "\nData is at " << g.dataPosition << "\n\n";
}

}  // namespace

std::optional<BootSector> findBootSector(const ImageState& state)
{
    std::cout << "Searching for start of FAT12 filesystem..." << std::flush;
    const auto found = scanBlocks(state, kFat12Label);
    if (!found) {
        std::cout << "not found.\n"
                  << "\nNo FAT12 boot sector was found on any 512-byte boundary of the image.\n";
        return std::nullopt;
    }
    std::cout << "found it.\n\n"
              << "Found what appears to be a valid FAT12 FS at file position " << found->position << "\n";
    return found;
}

VolumeGeometry readVolumeGeometry(const BootSector& bootSector)
{
    const std::span<const std::uint8_t> block(bootSector.bytes);
    VolumeGeometry g;
    g.bootSectorPosition = bootSector.position;
    g.bytesPerSector = static_cast<std::uint16_t>(readU16(block, kBytesPerSectorOffset));
    g.sectorsPerCluster = block[kSectorsPerClusterOffset];
    g.reservedSectors = static_cast<std::uint16_t>(readU16(block, kReservedSectorsOffset));
    g.fatCount = block[kFatCountOffset];
    g.maxRootEntries = static_cast<std::uint16_t>(readU16(block, kMaxRootEntriesOffset));
    g.sectorsPerFat = static_cast<std::uint16_t>(readU16(block, kSectorsPerFatOffset));
    printFieldReport(g);

    const std::int64_t bytesPerSector = g.bytesPerSector;
    g.bytesPerCluster = bytesPerSector * g.sectorsPerCluster;
    g.fatPosition = g.bootSectorPosition + std::int64_t{g.reservedSectors} * bytesPerSector;
    g.rootPosition = g.fatPosition + std::int64_t{g.fatCount} * g.sectorsPerFat * bytesPerSector;
    // The root directory fills whole sectors; the data area starts on the next one.
    g.dataPosition = g.rootPosition + roundUpToMultiple(g.maxRootEntries * kRootEntryBytes, bytesPerSector);
    printPositionReport(g);
    return g;
}

bool geometryIsUsable(const VolumeGeometry& geometry)
{
    if (geometry.bytesPerCluster == 0) {
        std::cout << "Cannot extract: the boot sector gives 0 bytes per cluster.\n";
        return false;
    }
    return true;
}

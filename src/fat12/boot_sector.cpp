// The boot-sector search, the BIOS parameter block fields and the derived positions.
#include "fat12/boot_sector.h"

#include <iostream>
#include <span>
#include <string_view>

#include "fat12/directory_entry.h"
#include "fat12/little_endian.h"
#include "fat12/search_progress.h"

namespace {

// BIOS parameter block offsets within the boot sector.
constexpr std::size_t kBytesPerSectorOffset = 11;    // u16
constexpr std::size_t kSectorsPerClusterOffset = 13; // u8
constexpr std::size_t kReservedSectorsOffset = 14;   // u16
constexpr std::size_t kFatCountOffset = 16;          // u8
constexpr std::size_t kMaxRootEntriesOffset = 17;    // u16
constexpr std::size_t kSectorsPerFatOffset = 22;     // u16
constexpr std::size_t kTypeLabelOffset = 54;         // 5 bytes of the 8-byte label

constexpr std::size_t kFat32TypeLabelOffset = 82;  // 8 bytes

// The label is compared as raw bytes, so "fat12" or "FAT16" never match.
constexpr BlockMark kFat12Label{kTypeLabelOffset, "FAT12"};
// The other FAT volumes a card may hold, seen only to tell the user so.
constexpr BlockMark kOtherFatLabels[] = {{kTypeLabelOffset, "FAT16   "}, {kFat32TypeLabelOffset, "FAT32   "}};
constexpr const char* kOtherFatNames[] = {"FAT16", "FAT32"};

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

constexpr bool isPowerOfTwoWithin(unsigned value, unsigned low, unsigned high)
{
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

// A field that no FAT volume can have, in the order of the field report: its
// wording there, in lower case, and its value.
struct BrokenField {
    const char* name = nullptr;
    unsigned value = 0;
};

std::optional<BrokenField> firstBrokenField(const VolumeGeometry& g)
{
    // Formatters make sectors of 512 to 32768 bytes and clusters of at most
    // 128 sectors; every other field counts something that must be there.
    const struct {
        const char* name;
        unsigned value;
        bool valid;
    } rules[] = {
        {"bytes per sector", g.bytesPerSector, isPowerOfTwoWithin(g.bytesPerSector, 512, 32768)},
        {"sectors per cluster", g.sectorsPerCluster, isPowerOfTwoWithin(g.sectorsPerCluster, 1, 128)},
        {"reserved sectors", g.reservedSectors, g.reservedSectors >= 1},
        {"total FATs", g.fatCount, g.fatCount >= 1},
        {"max root entries", g.maxRootEntries, g.maxRootEntries >= 1},
        {"sectors per FAT", g.sectorsPerFat, g.sectorsPerFat >= 1},
    };
    for (const auto& rule : rules) {
        if (!rule.valid) {
            return BrokenField{rule.name, rule.value};
        }
    }
    return std::nullopt;
}

void printUnreadableBlocks(std::int64_t count)
{
    if (count > 0) {
        std::cout << "Warning: " << count
                  << " of the image's 512-byte blocks could not be read and were passed over.\n";
    }
}

}  // namespace

BootSectorSearch findBootSector(ImageState& state)
{
    std::cout << kSearchingText << std::flush;
    Findings scan = scanBlocks(state.source, {kFat12Label, kOtherFatLabels});
    std::cout << (scan.found ? "found it.\n" : "not found.\n");
    const std::int64_t unreadable = scan.unreadableAhead();
    printUnreadableBlocks(unreadable);
    if (!scan.found) {
        if (StreamSource* stream = state.source.stream()) {
            stream->warnIfStopped();
        }
        std::cout << "\nNo FAT12 boot sector was found on any 512-byte boundary of the image.\n";
        if (scan.noted) {
            std::cout << "A " << kOtherFatNames[scan.noted->mark] << " boot sector was seen at file position "
                      << scan.noted->position << "; this tool reads FAT12 volumes only.\n";
        }
    } else {
        std::cout << "\nFound what appears to be a valid FAT12 FS at file position " << scan.found->position << "\n";
    }
    return {std::move(scan.found), {unreadable}};
}

VolumeGeometry readVolumeGeometry(const BootSector& bootSector)
{
    const std::span<const std::uint8_t> block(bootSector.bytes);
    VolumeGeometry g;
    g.bootSectorPosition = bootSector.position;
    g.bytesPerSector = readU16(block, kBytesPerSectorOffset);
    g.sectorsPerCluster = block[kSectorsPerClusterOffset];
    g.reservedSectors = readU16(block, kReservedSectorsOffset);
    g.fatCount = block[kFatCountOffset];
    g.maxRootEntries = readU16(block, kMaxRootEntriesOffset);
    g.sectorsPerFat = readU16(block, kSectorsPerFatOffset);
    printFieldReport(g);

    const std::int64_t bytesPerSector = g.bytesPerSector;
    g.bytesPerCluster = bytesPerSector * g.sectorsPerCluster;
    g.fatPosition = g.bootSectorPosition + std::int64_t{g.reservedSectors} * bytesPerSector;
    g.rootPosition = g.fatPosition + std::int64_t{g.fatCount} * g.sectorsPerFat * bytesPerSector;
    // The root directory fills whole sectors; the data area starts on the next one.
    g.dataPosition = g.rootPosition + roundUpToMultiple(g.maxRootEntries * kDirectoryEntryBytes, bytesPerSector);
    printPositionReport(g);
    return g;
}

bool geometryIsUsable(const VolumeGeometry& geometry)
{
    const auto broken = firstBrokenField(geometry);
    if (broken) {
        std::cout << "Cannot extract: the boot sector gives " << broken->value << " " << broken->name << ".\n";
    }
    return !broken;
}

// The exFAT boot region: its boot sector's fields and their rules, the
// geometry they give, and the checksum that guards the region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// A boot region is 12 sectors: the boot sector, 8 extended boot sectors,
// the OEM parameters, a reserved sector, and a sector of checksums. Its
// backup is the next 12.
inline constexpr std::int64_t kBootRegionSectors = 12;

// The boot sector's name field, "EXFAT   " at byte 3: what the search takes
// a 512-byte block for an exFAT boot sector by.
inline constexpr std::size_t kExfatNameOffset = 3;

// What the boot sector says of the volume; positions are absolute, from
// the image's first byte.
struct ExfatGeometry {
    std::int64_t bootSectorPosition = 0;
    std::uint8_t bytesPerSectorShift = 0;
    std::uint8_t sectorsPerClusterShift = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t volumeFlags = 0;
    std::uint64_t volumeLength = 0;     // in sectors
    std::uint32_t fatOffset = 0;        // in sectors, from the volume's start
    std::uint32_t fatLength = 0;        // in sectors, one FAT
    std::uint32_t clusterHeapOffset = 0;  // in sectors
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;
    bool zerosWhereTheyMustBe = false;  // bytes 11 to 63

    // Derived.
    std::int64_t bytesPerSector = 0;
    std::int64_t bytesPerCluster = 0;
    std::int64_t fatPosition = 0;  // the FAT the volume flags make active
    std::int64_t heapPosition = 0;
};

ExfatGeometry readExfatGeometry(std::span<const std::uint8_t> bootSector, std::int64_t position);

// The fields of an exFAT boot sector, in the order the report gives them.
enum class ExfatField {
    mustBeZero,          // bytes 11 to 63
    bytesPerSectorShift, // 9 to 12
    sectorsPerClusterShift,  // a cluster of at most 32 MiB
    fatCount,            // 1, or 2
    fatOffset,           // the FAT inside the volume, after the boot regions
    clusterHeapOffset,   // the heap inside the volume, after the FATs
    clusterCount,        // the heap inside the volume, and no more than the FAT holds
    rootCluster,         // a cluster of the heap
};

struct BrokenExfatField {
    ExfatField field = ExfatField::mustBeZero;
    std::uint64_t value = 0;
};

// The first field, in report order, that no exFAT volume can have.
std::optional<BrokenExfatField> firstBrokenExfatField(const ExfatGeometry& geometry);

// The checksum of a boot region's first 11 sectors, as its 12th sector
// holds it repeated: every byte but the boot sector's volume flags and
// percent in use, which change as the volume is used.
std::uint32_t bootRegionChecksum(std::span<const std::uint8_t> firstElevenSectors);

// Whether `region` (12 sectors of `bytesPerSector`) holds its own checksum
// in every 4 bytes of its last sector.
bool bootRegionHoldsItsChecksum(std::span<const std::uint8_t> region, std::int64_t bytesPerSector);

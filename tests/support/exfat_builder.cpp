// Laying out an exFAT volume in memory.
#include "exfat_builder.h"

#include <algorithm>
#include <fstream>

namespace testing_support {

namespace {

// Lays out an exFAT volume as one byte vector whose indexes are positions in the image. The
// constructor fixes the FAT and heap positions first, since cluster and FAT entry positions are
// derived from them, then fills the boot region, its backup, the FAT, the bitmap and the root's
// first two records. addSet then appends entry sets, with nextRecords_ holding where each folder's
// next one goes. A later change to boot bytes needs sealBootRegions after it to keep the checksums
// true.
constexpr std::int64_t kSector = 512;
constexpr std::uint32_t kFirstFatSector = 24;  // after the boot region and its backup

// Rotates the sum right by one bit and adds each byte. Bytes 106, 107 and 112 hold the volume
// flags and the percentage in use, which may change without the region being sealed again, so they
// are left out.
std::uint32_t bootRegionChecksum(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == 106 || i == 107 || i == 112) {
            continue;
        }
        sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + bytes[i];
    }
    return sum;
}

// The same rotate-and-add in 16 bits: a sum of 1 followed by a byte of 5 gives 0x8000 + 0 + 5 =
// 0x8005. Bytes 2 and 3 are skipped because the result itself is stored there.
std::uint16_t setChecksum(const std::vector<std::uint8_t>& records)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i == 2 || i == 3) {
            continue;
        }
        sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000u : 0u) + (sum >> 1) + records[i]);
    }
    return sum;
}

// The stream extension's hash of the name, up-cased as the up-case table
// does for ASCII (every name the tests give fsck.exfat is ASCII).
std::uint16_t nameHash(const std::u16string& name)
{
    // Each unit goes in low byte first. For "a", up-cased to 0x41, the hash is 0x41 and then,
    // after the zero high byte, 0x8020, the same as for "A".
    std::uint16_t hash = 0;
    for (char16_t unit : name) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
        for (const unsigned byte : {unit & 0xFFu, static_cast<unsigned>(unit) >> 8}) {
            hash = static_cast<std::uint16_t>(((hash & 1) != 0 ? 0x8000u : 0u) + (hash >> 1) + byte);
        }
    }
    return hash;
}

void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The smallest shift whose power of two reaches `value`: 8 gives 3, 1 gives 0. The 64-bit one lets
// the loop end for values above 2^31 too.
unsigned shiftOf(std::uint32_t value)
{
    unsigned shift = 0;
    while ((std::uint64_t{1} << shift) < value) {
        ++shift;
    }
    return shift;
}

}  // namespace

ExfatBuilder::ExfatBuilder(std::uint32_t clusterBytes, std::uint32_t clusters, std::int64_t position)
    : clusterBytes_(clusterBytes), clusters_(clusters), position_(position)
{
    // Four bytes an entry, with two entries more than there are clusters. For 256 clusters that is
    // 1032 bytes, 1032 / 512 + 1 = 3 sectors, so the heap starts at sector 27.
    const auto fatSectors = static_cast<std::uint32_t>((std::uint64_t{clusters} + 2) * 4 / kSector + 1);
    const std::int64_t heapSector = kFirstFatSector + fatSectors;
    fatAt_ = position + kFirstFatSector * kSector;
    heapAt_ = position + heapSector * kSector;
    image_.assign(static_cast<std::size_t>(heapAt_ + std::int64_t{clusters} * clusterBytes), 0);
    const auto boot = static_cast<std::size_t>(position);
    // The literal is split because the E of EXFAT is a hex digit and would be read as part of the
    // \x90 escape.
    const char name[] = "\xEB\x76\x90" "EXFAT   ";
    std::copy(name, name + 11, image_.begin() + static_cast<std::ptrdiff_t>(boot));
    put(image_, boot + 72, static_cast<std::uint64_t>(heapSector) + std::uint64_t{clusters} * clusterBytes / kSector, 8);
    put(image_, boot + 80, kFirstFatSector, 4);
    put(image_, boot + 84, fatSectors, 4);
    put(image_, boot + 88, static_cast<std::uint64_t>(heapSector), 4);
    put(image_, boot + 92, clusters, 4);
    put(image_, boot + 96, 4, 4);  // the root
    put(image_, boot + 104, 0x0100, 2);
    image_[boot + 108] = 9;
    image_[boot + 109] = static_cast<std::uint8_t>(shiftOf(clusterBytes / kSector));
    image_[boot + 110] = 1;
    image_[boot + 111] = 0x80;
    put(image_, boot + 510, 0xAA55, 2);
    for (int sector = 1; sector <= 8; ++sector) {  // the extended boot sectors' signatures
        put(image_, boot + static_cast<std::size_t>(sector * kSector) + 510, 0xAA55, 2);
    }
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(boot), 11 * kSector,
                image_.begin() + static_cast<std::ptrdiff_t>(boot + 12 * kSector));
    setFatEntry(0, 0xFFFFFFF8).setFatEntry(1, 0xFFFFFFFF);
    // The bitmap in cluster 2, the up-case table's cluster 3, the root in 4.
    for (std::uint32_t cluster = 2; cluster <= 4; ++cluster) {
        setFatEntry(cluster, 0xFFFFFFFF).markInUse(cluster);
    }
    const auto root = static_cast<std::size_t>(clusterPosition(4));
    image_[root] = 0x81;
    put(image_, root + 20, 2, 4);
    // One bit a cluster, rounded up to bytes: 256 clusters take 32. The bitmap has only cluster 2,
    // so `clusters` must not exceed 8 * clusterBytes.
    put(image_, root + 24, (clusters + 7) / 8, 8);
    // An up-case table of the first 128 characters, as fsck.exfat reads one.
    const auto table = static_cast<std::size_t>(clusterPosition(3));
    std::uint32_t tableSum = 0;
    for (unsigned unit = 0; unit < 128; ++unit) {
        put(image_, table + 2 * unit, unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit, 2);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        tableSum = ((tableSum & 1) != 0 ? 0x80000000u : 0u) + (tableSum >> 1) + image_[table + i];
    }
    image_[root + 32] = 0x82;
    put(image_, root + 32 + 4, tableSum, 4);
    put(image_, root + 32 + 20, 3, 4);
    put(image_, root + 32 + 24, 256, 8);
    // The root's first 64 bytes are taken by the bitmap's and the table's records; without this
    // entry nextRecord would hand them out again.
    nextRecords_.push_back({4, clusterPosition(4) + 64});
    sealBootRegions();
}

std::int64_t ExfatBuilder::clusterPosition(std::uint32_t cluster) const
{
    return heapAt_ + (std::int64_t{cluster} - 2) * clusterBytes_;
}

void ExfatBuilder::putU(std::int64_t at, std::uint64_t value, int width)
{
    put(image_, static_cast<std::size_t>(at), value, width);
}

ExfatBuilder& ExfatBuilder::setFatEntry(std::uint32_t cluster, std::uint32_t value)
{
    putU(fatAt_ + std::int64_t{cluster} * 4, value, 4);
    return *this;
}

// Bit 0 of the bitmap stands for cluster 2, so cluster 13 is bit 3 of byte 1. `cluster` must be at
// least 2, or the unsigned subtraction wraps.
ExfatBuilder& ExfatBuilder::markInUse(std::uint32_t cluster, bool inUse)
{
    const std::int64_t at = clusterPosition(2) + (cluster - 2) / 8;
    const auto bit = static_cast<std::uint8_t>(1u << ((cluster - 2) % 8));
    auto& byte = image_[static_cast<std::size_t>(at)];
    byte = static_cast<std::uint8_t>(inUse ? byte | bit : byte & ~bit);
    return *this;
}

ExfatBuilder& ExfatBuilder::setChain(const std::vector<std::uint32_t>& clusters)
{
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        setFatEntry(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
    }
    return *this;
}

// Unlike putU, this grows the image when needed, with zeros in the gap; the volume length in the
// boot sector stays as it was.
ExfatBuilder& ExfatBuilder::putBytes(std::int64_t position, const std::string& bytes)
{
    if (position + static_cast<std::int64_t>(bytes.size()) > static_cast<std::int64_t>(image_.size())) {
        image_.resize(static_cast<std::size_t>(position) + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(position));
    return *this;
}

// Each region is summed over its own 11 sectors, and the twelfth is filled with 128 copies of the
// result. A change to the main region isn't copied to the backup.
ExfatBuilder& ExfatBuilder::sealBootRegions()
{
    for (const std::int64_t region : {position_, position_ + 12 * kSector}) {
        const auto at = static_cast<std::size_t>(region);
        const std::uint32_t sum = bootRegionChecksum(image_.data() + at, 11 * kSector);
        for (std::int64_t i = 0; i < kSector; i += 4) {
            put(image_, at + static_cast<std::size_t>(11 * kSector + i), sum, 4);
        }
    }
    return *this;
}

std::int64_t ExfatBuilder::nextRecord(std::uint32_t folder)
{
    for (auto& [cluster, next] : nextRecords_) {
        if (cluster == folder) {
            return next;
        }
    }
    nextRecords_.push_back({folder, clusterPosition(folder)});
    return nextRecords_.back().second;
}

std::int64_t ExfatBuilder::addSet(const ExfatSet& set, std::uint32_t folder)
{
    // 15 units a name record, rounded up: a name of 20 units takes 2, so the set is 4 records or
    // 128 bytes.
    const std::size_t nameRecords = (set.name.size() + 14) / 15;
    std::vector<std::uint8_t> records((2 + nameRecords) * 32, 0);
    const std::uint64_t length = set.dataLength != 0 ? set.dataLength : set.folder ? clusterBytes_ : set.content.size();
    records[0] = 0x85;
    records[1] = static_cast<std::uint8_t>(1 + nameRecords);
    put(records, 4, set.folder ? 0x10 : 0x20, 2);
    put(records, 8, set.modified, 4);
    put(records, 12, set.modified, 4);
    put(records, 16, set.modified, 4);
    records[21] = set.modified10ms;
    records[23] = set.modifiedUtcOffset;
    records[32] = 0xC0;
    records[33] = static_cast<std::uint8_t>(0x01 | (set.noFatChain ? 0x02 : 0x00));
    records[35] = static_cast<std::uint8_t>(set.name.size());
    put(records, 36, nameHash(set.name), 2);
    // All ones stands for the default, so that a test can ask for a valid length of 0.
    put(records, 40, set.validDataLength == ~std::uint64_t{0} ? length : set.validDataLength, 8);
    put(records, 52, set.firstCluster, 4);
    put(records, 56, length, 8);
    for (std::size_t i = 0; i < set.name.size(); ++i) {
        const std::size_t at = 64 + (i / 15) * 32;
        records[at] = 0xC1;
        put(records, at + 2 + (i % 15) * 2, set.name[i], 2);
    }
    // Taken once the other fields are final and before the in-use bits go, so a deleted set keeps
    // the checksum of its live form.
    put(records, 2, setChecksum(records), 2);
    if (set.deleted) {
        for (std::size_t at = 0; at < records.size(); at += 32) {
            records[at] &= 0x7F;
        }
    }
    const std::int64_t at = nextRecord(folder);
    putBytes(at, std::string(records.begin(), records.end()));
    for (auto& [cluster, next] : nextRecords_) {
        if (cluster == folder) {
            next = at + static_cast<std::int64_t>(records.size());
        }
    }
    // Only a contiguous set's clusters are known here; a chained one's are left to setChain and
    // markInUse. The bound at clusters_ + 2 stops an oversized length from marking bits beyond the
    // heap.
    if (set.firstCluster >= 2 && !set.deleted) {
        const std::uint64_t clusters = std::max<std::uint64_t>((length + clusterBytes_ - 1) / clusterBytes_, 1);
        for (std::uint64_t i = 0; i < clusters && set.noFatChain && set.firstCluster + i < clusters_ + 2; ++i) {
            markInUse(static_cast<std::uint32_t>(set.firstCluster + i));
        }
    }
    // Written for a deleted set too, so its bytes are there to recover. The content goes in one
    // contiguous run, even for a set with a FAT chain.
    if (set.firstCluster >= 2 && !set.content.empty()) {
        putBytes(clusterPosition(set.firstCluster), set.content);
    }
    return at;
}

void ExfatBuilder::writeTo(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
}

}  // namespace testing_support

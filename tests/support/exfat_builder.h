// Builds small exFAT volumes in memory, laid out as mkfs.exfat lays them:
// a boot region and its backup with their checksums, one FAT, the
// allocation bitmap in cluster 2, an up-case table's cluster, the root in
// cluster 4, and entry sets placed record by record, so that a hostile
// case is a few lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ExfatSet {
    std::u16string name;
    std::string content;          // a file's bytes, at `firstCluster`
    std::uint32_t firstCluster = 0;
    bool folder = false;
    bool noFatChain = true;       // else its chain is set in the FAT
    std::uint64_t dataLength = 0;   // 0: the content's size (a folder's: one cluster)
    std::uint64_t validDataLength = ~std::uint64_t{0};  // all ones: the data length
    std::uint32_t modified = 0;   // a packed timestamp
    std::uint8_t modified10ms = 0;
    std::uint8_t modifiedUtcOffset = 0;
    bool deleted = false;         // its records' in-use bits cleared, its clusters free
};

class ExfatBuilder {
public:
    // 512-byte sectors, `clusterBytes` a cluster, `clusters` in the heap,
    // the volume at `position` in the image.
    explicit ExfatBuilder(std::uint32_t clusterBytes = 4096, std::uint32_t clusters = 256, std::int64_t position = 0);

    std::int64_t clusterPosition(std::uint32_t cluster) const;
    std::int64_t volumePosition() const { return position_; }
    std::uint32_t clusterBytes() const { return clusterBytes_; }

    // The set's records at the next free record of the folder whose first
    // cluster is `folder` (the root's by default), its data at its first
    // cluster, its clusters marked in use (unless it is deleted). Returns
    // the image position of its first record.
    std::int64_t addSet(const ExfatSet& set, std::uint32_t folder = 4);
    // A chain of clusters in the FAT, its last one ending it.
    ExfatBuilder& setChain(const std::vector<std::uint32_t>& clusters);
    ExfatBuilder& setFatEntry(std::uint32_t cluster, std::uint32_t value);
    ExfatBuilder& markInUse(std::uint32_t cluster, bool inUse = true);
    ExfatBuilder& putBytes(std::int64_t position, const std::string& bytes);
    // Writes the boot regions' checksums again after a change to them.
    ExfatBuilder& sealBootRegions();

    const std::vector<std::uint8_t>& bytes() const { return image_; }
    void writeTo(const std::filesystem::path& path) const;

private:
    void putU(std::int64_t at, std::uint64_t value, int width);
    std::int64_t nextRecord(std::uint32_t folder);

    std::uint32_t clusterBytes_;
    std::uint32_t clusters_;
    std::int64_t position_;
    std::int64_t fatAt_ = 0;
    std::int64_t heapAt_ = 0;
    std::vector<std::uint8_t> image_;
    std::vector<std::pair<std::uint32_t, std::int64_t>> nextRecords_;  // folder -> next free record
};

// 2024-08-09 10:11:12, packed as exFAT packs a timestamp.
inline constexpr std::uint32_t kExfatAugust9 = (44u << 25) | (8u << 21) | (9u << 16) | (10u << 11) | (11u << 5) | 6u;

}  // namespace testing_support

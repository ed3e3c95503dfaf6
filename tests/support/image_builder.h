// Builds small FAT images in memory (FAT12, and FAT16 and FAT32 where a
// layout asks): a boot sector at a chosen block, table entries,
// root-directory slots and cluster data, each placed where a real formatter
// would put it, so that a test case is a few lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct VolumeLayout {
    std::int64_t bootSectorPosition = 0;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t maxRootEntries = 224;
    std::uint32_t sectorsPerFat = 9;  // 16 bits of it on FAT12 and FAT16
    std::string typeLabel = "FAT12   ";  // the 8 bytes at offset 54
    // Fields gleaner never reads, set as formatters set them so that other
    // FAT readers (mtools) accept the image too.
    std::uint8_t media = 0xF0;           // also the low byte of table entry 0
    std::uint16_t totalSectors = 2880;   // 0: leave the 16-bit count empty
    std::uint16_t sectorsPerTrack = 18;
    std::uint16_t heads = 2;
    // The table's width: 12, 16 or 32. FAT32 keeps its root in the cluster
    // `rootCluster`, its table's size (sectorsPerFat) in 32 bits, no root
    // entries, and its label at byte 82.
    unsigned fatBits = 12;
    std::uint32_t rootCluster = 2;
    std::uint32_t totalSectors32 = 0;  // the 32-bit count, where the 16-bit one is 0

    // A 1.44 MB floppy's layout, its boot sector at the image's first byte.
    static VolumeLayout floppy();
    // A camera card's layout: 16 sectors a cluster, 512 root entries, 3
    // sectors a table, the boot sector at block 32 of the image.
    static VolumeLayout card();
    // The same card's layout with its boot sector at `position`.
    static VolumeLayout cardAt(std::int64_t position);
    // Small FAT16 and FAT32 volumes: one sector a cluster, a table of
    // `sectorsPerFat` sectors, and a total that gives FAT16 the cluster
    // count it needs to be read as FAT16.
    static VolumeLayout fat16(std::uint16_t sectorsPerFat = 4);
    static VolumeLayout fat32(std::uint32_t sectorsPerFat = 4);

    // The same layout with a total of sectors that gives it `clusters` data
    // clusters: a volume's clusters end there, and what follows is not its.
    VolumeLayout withDataClusters(std::int64_t clusters) const;
};

struct Slot {
    std::string name;               // 11 bytes, as stored; see shortName
    std::uint8_t attributes = 0x20; // archive: a plain file
    std::int32_t firstCluster = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t writeTime = 0;  // packed as FAT packs it; see fatTime
    std::uint16_t writeDate = 0;  // 0: no date
};

// The packed FAT last-write fields of a local date and time.
std::uint16_t fatDate(int year, int month, int day);
std::uint16_t fatTime(int hour, int minute, int second);

// "README.TXT" -> "README  TXT": the 8.3 name as its 11 stored bytes.
std::string shortName(std::string_view dotted);

class ImageBuilder {
public:
    explicit ImageBuilder(VolumeLayout layout = VolumeLayout::floppy());

    std::int64_t fatPosition() const;
    std::int64_t rootPosition() const;
    std::int64_t dataPosition() const;
    std::int64_t bytesPerCluster() const;
    std::int64_t clusterPosition(std::int32_t cluster) const;

    // Writes an entry, of the layout's width, into every copy of the table.
    ImageBuilder& setFatEntry(std::int32_t cluster, std::uint32_t value);
    // The end-of-chain mark of the layout's width: 0xFFF, 0xFFFF, 0x0FFFFFFF.
    std::uint32_t endMark() const;
    // Links the clusters in order and ends the chain with the end mark.
    ImageBuilder& setChain(const std::vector<std::int32_t>& clusters);
    ImageBuilder& putSlot(int index, const Slot& slot);
    // A slot anywhere: in a folder's cluster, say.
    ImageBuilder& putSlotAt(std::int64_t position, const Slot& slot);
    // The long-name slots of `longName` for the short entry `storedName`
    // (11 bytes), from `position` on, the last part first, as Windows writes
    // them; returns how many slots they take. The short entry goes right after.
    int putLongNameSlots(std::int64_t position, const std::u16string& longName, const std::string& storedName);
    // The same slots as deleting their entry leaves them: each one's first
    // byte 0xE5, its order number gone.
    int putDeletedLongNameSlots(std::int64_t position, const std::u16string& longName, const std::string& storedName);
    // A folder's "." and ".." slots at the start of `cluster`, as every
    // folder begins, live or deleted.
    ImageBuilder& putDotEntries(std::int32_t cluster, std::int32_t parent);
    // A folder entry in the root's next free slot, its chain `clusters`, and
    // its "." and ".." slots at the start of its first cluster.
    ImageBuilder& addFolder(std::string_view dottedName, const std::vector<std::int32_t>& clusters);
    // The position of slot `index` of a folder whose chain starts at `cluster`,
    // within that first cluster.
    std::int64_t folderSlotPosition(std::int32_t cluster, int index) const;
    // Sets the last-write time and date of the slot at `index`.
    ImageBuilder& stampSlot(int index, std::uint16_t time, std::uint16_t date);
    ImageBuilder& putBytes(std::int64_t position, std::string_view bytes);
    // Lays `content` out across `clusters` in order, links them, and fills
    // the next free root slot with a file entry for it.
    ImageBuilder& addFile(std::string_view dottedName, std::string_view content,
                          const std::vector<std::int32_t>& clusters);
    // The same, in the next free clusters after every cluster used so far.
    ImageBuilder& addFile(std::string_view dottedName, std::string_view content);
    // A file whose entry is the slot at `slotPosition` (in a folder, say).
    ImageBuilder& putFile(std::int64_t slotPosition, std::string_view dottedName, std::string_view content,
                          const std::vector<std::int32_t>& clusters);

    // Pads or cuts the image to exactly `size` bytes.
    ImageBuilder& resize(std::int64_t size);

    const std::vector<std::uint8_t>& bytes() const { return image_; }
    void writeTo(const std::filesystem::path& path) const;
    // The same, then the rest of the volume, as its total of sectors gives
    // it, as a hole.
    void writeSparseTo(const std::filesystem::path& path) const;

private:
    void writeBootSector();
    std::int64_t tablesEnd() const;
    void ensureSize(std::int64_t size);
    std::vector<std::int32_t> nextFreeClusters(std::size_t count) const;

    VolumeLayout layout_;
    std::vector<std::uint8_t> image_;
    int nextSlot_ = 0;
    std::int32_t highestClusterUsed_ = 1;
};

// The 16-bit little-endian pair of table bytes at offset floor(3n / 2) with
// the 12-bit entry of cluster n set to `value`: even clusters hold the low 12
// bits of the pair, odd ones the high 12 bits.
std::uint16_t withFatEntry(std::uint16_t pair, std::int32_t cluster, std::uint16_t value);

// A FAT32 volume of 512-byte clusters and one table whose root's first
// entry, LIVE.BIN of `size` bytes, fills one chain of `chainClusters` from
// cluster 3 on, with `freeAfter` free clusters after it: what following
// chains and deleted runs of millions of clusters costs. The image holds
// the boot sector, the table and the root; writeSparseTo adds the rest.
ImageBuilder longChainVolume(std::int32_t chainClusters, std::int32_t freeAfter, std::uint32_t size);

// A FAT32 volume of 512-byte clusters whose root holds one folder, MANY,
// of `files` files of one cluster each, all of them before the folder's
// clusters: a card read once through a pipe meets every file before the
// entry that names it. The files' names and contents, by number from 0.
ImageBuilder filesBeforeTheirFolder(int files);
std::string fileBeforeItsFolderName(int file);
std::string fileBeforeItsFolderContent(int file);

// Deterministic bytes for file contents: every offset differs from its
// neighbours, so a misplaced or shifted byte shows.
std::string patternBytes(std::size_t length, unsigned seed);

}  // namespace testing_support

// The test image builder: FAT volumes laid out the way formatters lay them out.
#include "image_builder.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <numeric>
#include <stdexcept>

namespace testing_support {

namespace {

// Builds FAT12, FAT16 and FAT32 volumes in a byte vector, from a VolumeLayout that gives each
// area's place. The constructor writes the boot sector and the reserved FAT entries; files,
// folders and chains are then added on top, with the image growing to fit. Two counters carry
// state between calls: highestClusterUsed_, raised by setChain, from which free clusters are
// picked, and nextSlot_, the next root slot for addFile and addFolder. Calls that place a slot by
// its position leave nextSlot_ alone.
void putLittleEndian(std::vector<std::uint8_t>& image, std::int64_t position, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        image[static_cast<std::size_t>(position + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

VolumeLayout VolumeLayout::floppy()
{
    return VolumeLayout{};
}

VolumeLayout VolumeLayout::card()
{
    VolumeLayout layout;
    layout.bootSectorPosition = 32 * 512;
    layout.sectorsPerCluster = 16;
    layout.maxRootEntries = 512;
    layout.sectorsPerFat = 3;
    layout.media = 0xF8;
    layout.totalSectors = 0;  // the card's size is the caller's to set
    layout.sectorsPerTrack = 16;
    return layout;
}

VolumeLayout VolumeLayout::cardAt(std::int64_t position)
{
    VolumeLayout layout = card();
    layout.bootSectorPosition = position;
    return layout;
}

VolumeLayout VolumeLayout::fat16(std::uint16_t sectorsPerFat)
{
    VolumeLayout layout;
    layout.fatBits = 16;
    layout.typeLabel = "FAT16   ";
    layout.maxRootEntries = 16;
    layout.sectorsPerFat = sectorsPerFat;
    layout.totalSectors = 5000;  // 4085 clusters or more make a FAT16 volume
    layout.media = 0xF8;
    return layout;
}

// Counts the sectors from the boot sector to the end of the data. With 4 reserved sectors, one FAT
// of 600, no fixed root and 70000 one-sector clusters the total is 70604, above 0xFFFF, so it goes
// in the 32-bit field and the 16-bit one is 0. sectorsPerFat isn't adjusted: the caller must make
// it large enough.
VolumeLayout VolumeLayout::withDataClusters(std::int64_t clusters) const
{
    VolumeLayout layout = *this;
    const std::int64_t rootSectors = (std::int64_t{maxRootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::int64_t total = reservedSectors + std::int64_t{fatCount} * sectorsPerFat + rootSectors + clusters * sectorsPerCluster;
    layout.totalSectors = total <= 0xFFFF ? static_cast<std::uint16_t>(total) : 0;
    layout.totalSectors32 = total <= 0xFFFF ? 0 : static_cast<std::uint32_t>(total);
    return layout;
}

VolumeLayout VolumeLayout::fat32(std::uint32_t sectorsPerFat)
{
    VolumeLayout layout;
    layout.fatBits = 32;
    layout.typeLabel = "FAT32   ";
    // No fixed root area: the root is a cluster chain, and the data starts right after the FATs.
    layout.maxRootEntries = 0;
    layout.sectorsPerFat = sectorsPerFat;
    layout.totalSectors = 0;
    layout.totalSectors32 = 70000;
    layout.reservedSectors = 4;
    layout.media = 0xF8;
    return layout;
}

// "KEEP.TXT" becomes "KEEP    TXT", 11 bytes without the dot. The split is at the first dot, case
// is kept, and a part that is too long throws instead of being cut.
std::string shortName(std::string_view dotted)
{
    const auto dot = dotted.find('.');
    std::string base(dotted.substr(0, dot));
    std::string extension(dot == std::string_view::npos ? "" : dotted.substr(dot + 1));
    if (base.size() > 8 || extension.size() > 3) {
        throw std::invalid_argument("not an 8.3 name: " + std::string(dotted));
    }
    base.resize(8, ' ');
    extension.resize(3, ' ');
    return base + extension;
}

// Replaces one 12-bit entry in the two bytes it touches and keeps the neighbour's four bits. An
// odd cluster uses the upper 12 bits: value 0x004 put into 0xFFFF gives 0x004F, while for an even
// one it gives 0xF004.
std::uint16_t withFatEntry(std::uint16_t pair, std::int32_t cluster, std::uint16_t value)
{
    const bool odd = cluster % 2 != 0;
    return static_cast<std::uint16_t>(odd ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0x0FFF));
}

// The same length and seed give the same bytes, and a shorter length gives a prefix of a longer
// one. Only the top byte of the state is used, as the low bits of such a generator repeat after
// few steps.
std::string patternBytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

ImageBuilder::ImageBuilder(VolumeLayout layout) : layout_(std::move(layout))
{
    // Room for everything before the data must exist first, because writeBootSector sets many
    // fields without growing the image.
    ensureSize(dataPosition());
    writeBootSector();
    // Entries 0 and 1 hold the media byte and an end mark, as formatters write them.
    setFatEntry(0, (endMark() & ~0xFFu) | layout_.media);
    setFatEntry(1, endMark());
    // The FAT32 root needs a cluster and an end mark of its own. setChain also counts it as used,
    // so that nextFreeClusters doesn't hand it out.
    if (layout_.fatBits == 32) {
        const auto root = static_cast<std::int32_t>(layout_.rootCluster);
        ensureSize(clusterPosition(root) + bytesPerCluster());
        setChain({root});
    }
}

std::uint32_t ImageBuilder::endMark() const
{
    return layout_.fatBits == 12 ? 0xFFF : layout_.fatBits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

std::int64_t ImageBuilder::tablesEnd() const
{
    return fatPosition() + std::int64_t{layout_.fatCount} * layout_.sectorsPerFat * layout_.bytesPerSector;
}

std::int64_t ImageBuilder::fatPosition() const
{
    return layout_.bootSectorPosition + std::int64_t{layout_.reservedSectors} * layout_.bytesPerSector;
}

std::int64_t ImageBuilder::rootPosition() const
{
    return layout_.fatBits == 32 ? clusterPosition(static_cast<std::int32_t>(layout_.rootCluster)) : tablesEnd();
}

std::int64_t ImageBuilder::dataPosition() const
{
    const std::int64_t sector = layout_.bytesPerSector;
    const std::int64_t rootSectors = (std::int64_t{layout_.maxRootEntries} * 32 + sector - 1) / sector;
    return tablesEnd() + rootSectors * sector;
}

std::int64_t ImageBuilder::bytesPerCluster() const
{
    return std::int64_t{layout_.bytesPerSector} * layout_.sectorsPerCluster;
}

std::int64_t ImageBuilder::clusterPosition(std::int32_t cluster) const
{
    return dataPosition() + (cluster - 2) * bytesPerCluster();
}

void ImageBuilder::writeBootSector()
{
    const std::int64_t at = layout_.bootSectorPosition;
    putBytes(at, "\xEB\x3C\x90GLEANTST");                      // jump, OEM name
    putLittleEndian(image_, at + 11, layout_.bytesPerSector, 2);
    image_[static_cast<std::size_t>(at + 13)] = layout_.sectorsPerCluster;
    putLittleEndian(image_, at + 14, layout_.reservedSectors, 2);
    image_[static_cast<std::size_t>(at + 16)] = layout_.fatCount;
    putLittleEndian(image_, at + 17, layout_.maxRootEntries, 2);
    putLittleEndian(image_, at + 19, layout_.totalSectors, 2);
    putLittleEndian(image_, at + 32, layout_.totalSectors32, 4);
    image_[static_cast<std::size_t>(at + 21)] = layout_.media;
    putLittleEndian(image_, at + 24, layout_.sectorsPerTrack, 2);
    putLittleEndian(image_, at + 26, layout_.heads, 2);
    // FAT32 keeps its FAT size in a 4-byte field at 36 and its label and type further on; the
    // 16-bit size at 22 stays 0, which is how readers tell the two forms apart.
    if (layout_.fatBits == 32) {
        putLittleEndian(image_, at + 36, layout_.sectorsPerFat, 4);
        putLittleEndian(image_, at + 44, layout_.rootCluster, 4);
        putBytes(at + 66, "\x29");                              // extended boot signature
        putBytes(at + 71, "NO NAME    ");
        putBytes(at + 82, layout_.typeLabel);
    } else {
        putLittleEndian(image_, at + 22, layout_.sectorsPerFat, 2);
        putBytes(at + 38, "\x29");                              // extended boot signature
        putBytes(at + 43, "NO NAME    ");                       // volume label field
        putBytes(at + 54, layout_.typeLabel);
    }
    putBytes(at + 510, "\x55\xAA");
}

void ImageBuilder::ensureSize(std::int64_t size)
{
    if (static_cast<std::int64_t>(image_.size()) < size) {
        image_.resize(static_cast<std::size_t>(size), 0);
    }
}

// Writes the entry into every copy of the FAT. It doesn't raise highestClusterUsed_, so a cluster
// set only here can still be handed out by nextFreeClusters.
ImageBuilder& ImageBuilder::setFatEntry(std::int32_t cluster, std::uint32_t value)
{
    const std::int64_t tableBytes = std::int64_t{layout_.sectorsPerFat} * layout_.bytesPerSector;
    const int width = static_cast<int>(layout_.fatBits) / 8;  // bytes an entry; 12 bits share pairs
    // A 12-bit entry starts at byte cluster * 3 / 2: cluster 4 at 6 and cluster 5 at 7, both
    // sharing byte 7.
    const std::int64_t offset = layout_.fatBits == 12 ? cluster * 3 / 2 : std::int64_t{cluster} * width;
    for (int copy = 0; copy < layout_.fatCount; ++copy) {
        const std::int64_t at = fatPosition() + copy * tableBytes + offset;
        ensureSize(at + 4);
        if (layout_.fatBits != 12) {
            putLittleEndian(image_, at, value, width);
            continue;
        }
        const auto pair = static_cast<std::uint16_t>(image_[static_cast<std::size_t>(at)] |
                                                     (image_[static_cast<std::size_t>(at + 1)] << 8));
        putLittleEndian(image_, at, withFatEntry(pair, cluster, static_cast<std::uint16_t>(value)), 2);
    }
    return *this;
}

ImageBuilder& ImageBuilder::setChain(const std::vector<std::int32_t>& clusters)
{
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const bool last = i + 1 == clusters.size();
        setFatEntry(clusters[i], last ? endMark() : static_cast<std::uint32_t>(clusters[i + 1]));
        highestClusterUsed_ = std::max(highestClusterUsed_, clusters[i]);
    }
    return *this;
}

// Years count from 1980 in the top 7 bits: 2024-08-09 is 44 << 9 | 8 << 5 | 9 = 0x5909. An earlier
// year doesn't fit.
std::uint16_t fatDate(int year, int month, int day)
{
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t fatTime(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

ImageBuilder& ImageBuilder::putSlot(int index, const Slot& slot)
{
    putSlotAt(rootPosition() + std::int64_t{index} * 32, slot);
    nextSlot_ = std::max(nextSlot_, index + 1);
    return *this;
}

ImageBuilder& ImageBuilder::putSlotAt(std::int64_t at, const Slot& slot)
{
    if (slot.name.size() != 11) {
        throw std::invalid_argument("a slot's name is 11 bytes");
    }
    ensureSize(at + 32);
    // Clears the slot so that nothing of an earlier entry stays in the bytes not set below.
    std::fill_n(image_.begin() + at, 32, std::uint8_t{0});
    putBytes(at, slot.name);
    image_[static_cast<std::size_t>(at + 11)] = slot.attributes;
    putLittleEndian(image_, at + 22, slot.writeTime, 2);
    putLittleEndian(image_, at + 24, slot.writeDate, 2);
    // Only the low 16 bits fit here. Cluster 70000, 0x11170, is stored as 0x1170, with the 1 in
    // the FAT32 high half at offset 20.
    putLittleEndian(image_, at + 26, static_cast<std::uint32_t>(slot.firstCluster), 2);
    if (layout_.fatBits == 32) {
        putLittleEndian(image_, at + 20, static_cast<std::uint32_t>(slot.firstCluster) >> 16, 2);
    }
    putLittleEndian(image_, at + 28, slot.fileSize, 4);
    return *this;
}

// Writes the long name's slots from `position` on and returns how many; the short slot belongs
// right after them, at position + slots * 32. `storedName` must be the 11 padded bytes of that
// slot, since the checksum taken over them ties the two together.
int ImageBuilder::putLongNameSlots(std::int64_t position, const std::u16string& longName,
                                   const std::string& storedName)
{
    std::uint8_t checksum = 0;
    for (const char c : storedName) {
        checksum = static_cast<std::uint8_t>(((checksum & 1) << 7) + (checksum >> 1) + static_cast<std::uint8_t>(c));
    }
    // 13 units a slot: the name, a NUL where it ends short of a slot, then 0xFFFF.
    std::u16string units = longName;
    // A name of 20 units gets a NUL and five 0xFFFF to fill 26, two slots; one of exactly 13 units
    // gets neither.
    if (units.size() % 13 != 0) {
        units.push_back(u'\0');
        units.resize((units.size() + 12) / 13 * 13, u'\xFFFF');
    }
    const int slots = static_cast<int>(units.size() / 13);
    constexpr int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < slots; ++i) {
        const int order = slots - i;  // the last part first
        const std::int64_t at = position + std::int64_t{i} * 32;
        ensureSize(at + 32);
        std::fill_n(image_.begin() + at, 32, std::uint8_t{0});
        // 0x40 marks the first slot stored, the name's last part: two slots start with 0x42 and
        // 0x01.
        image_[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(order | (i == 0 ? 0x40 : 0));
        image_[static_cast<std::size_t>(at + 11)] = 0x0F;
        image_[static_cast<std::size_t>(at + 13)] = checksum;
        for (int u = 0; u < 13; ++u) {
            putLittleEndian(image_, at + kUnitOffsets[u], units[static_cast<std::size_t>((order - 1) * 13 + u)], 2);
        }
    }
    return slots;
}

// Only the first byte of each slot changes, so the order number is lost while the name's units and
// the checksum stay readable.
int ImageBuilder::putDeletedLongNameSlots(std::int64_t position, const std::u16string& longName,
                                          const std::string& storedName)
{
    const int slots = putLongNameSlots(position, longName, storedName);
    for (int i = 0; i < slots; ++i) {
        image_[static_cast<std::size_t>(position + std::int64_t{i} * 32)] = 0xE5;
    }
    return slots;
}

// `parent` is 0 when the parent is the root, on FAT32 too, where the root has a cluster number.
ImageBuilder& ImageBuilder::putDotEntries(std::int32_t cluster, std::int32_t parent)
{
    ensureSize(clusterPosition(cluster) + bytesPerCluster());
    putSlotAt(folderSlotPosition(cluster, 0), {".          ", 0x10, cluster, 0});
    return putSlotAt(folderSlotPosition(cluster, 1), {"..         ", 0x10, parent, 0});
}

ImageBuilder& ImageBuilder::addFolder(std::string_view dottedName, const std::vector<std::int32_t>& clusters)
{
    setChain(clusters);
    ensureSize(clusterPosition(clusters.front()) + bytesPerCluster() * static_cast<std::int64_t>(clusters.size()));
    putDotEntries(clusters.front(), 0);
    return putSlot(nextSlot_, {shortName(dottedName), 0x10, clusters.front(), 0});
}

std::int64_t ImageBuilder::folderSlotPosition(std::int32_t cluster, int index) const
{
    return clusterPosition(cluster) + std::int64_t{index} * 32;
}

// Changes the two stamps alone; it has to come after putSlot or addFile, which clear the slot.
ImageBuilder& ImageBuilder::stampSlot(int index, std::uint16_t time, std::uint16_t date)
{
    const std::int64_t at = rootPosition() + std::int64_t{index} * 32;
    ensureSize(at + 32);
    putLittleEndian(image_, at + 22, time, 2);
    putLittleEndian(image_, at + 24, date, 2);
    return *this;
}

ImageBuilder& ImageBuilder::putBytes(std::int64_t position, std::string_view bytes)
{
    ensureSize(position + static_cast<std::int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), image_.begin() + position);
    return *this;
}

ImageBuilder& ImageBuilder::addFile(std::string_view dottedName, std::string_view content,
                                    const std::vector<std::int32_t>& clusters)
{
    putFile(rootPosition() + std::int64_t{nextSlot_} * 32, dottedName, content, clusters);
    ++nextSlot_;
    return *this;
}

// Cuts the content into cluster-sized pieces and links them: 700 bytes in 512-byte clusters {5, 9}
// put 512 in 5 and 188 in 9. The slot is given by position, so nextSlot_ is the caller's to move.
ImageBuilder& ImageBuilder::putFile(std::int64_t slotPosition, std::string_view dottedName, std::string_view content,
                                    const std::vector<std::int32_t>& clusters)
{
    const auto clusterBytes = static_cast<std::size_t>(bytesPerCluster());
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        // Clusters beyond the content get an empty piece; without the min, substr would throw past
        // the end.
        const std::size_t from = std::min(content.size(), i * clusterBytes);
        const std::string_view piece = content.substr(from, clusterBytes);
        ensureSize(clusterPosition(clusters[i]) + bytesPerCluster());
        putBytes(clusterPosition(clusters[i]), piece);
    }
    setChain(clusters);
    const std::int32_t first = clusters.empty() ? 0 : clusters.front();
    return putSlotAt(slotPosition, {shortName(dottedName), 0x20, first, static_cast<std::uint32_t>(content.size())});
}

ImageBuilder& ImageBuilder::addFile(std::string_view dottedName, std::string_view content)
{
    const auto clusterBytes = static_cast<std::size_t>(bytesPerCluster());
    return addFile(dottedName, content, nextFreeClusters((content.size() + clusterBytes - 1) / clusterBytes));
}

// Counts on from the highest cluster chained so far, so gaps aren't filled. Nothing is reserved: a
// second call before setChain gives the same clusters.
std::vector<std::int32_t> ImageBuilder::nextFreeClusters(std::size_t count) const
{
    std::vector<std::int32_t> clusters;
    for (std::size_t i = 0; i < count; ++i) {
        clusters.push_back(highestClusterUsed_ + 1 + static_cast<std::int32_t>(i));
    }
    return clusters;
}

ImageBuilder& ImageBuilder::resize(std::int64_t size)
{
    image_.resize(static_cast<std::size_t>(size), 0);
    return *this;
}

// The root is in cluster 2, and one file's chain runs from 3 to chainClusters + 2. The file's data
// isn't written into the image; writeSparseTo can extend the file on disk over it.
ImageBuilder longChainVolume(std::int32_t chainClusters, std::int32_t freeAfter, std::uint32_t size)
{
    const std::int32_t clusters = chainClusters + freeAfter + 16;
    // 128 four-byte entries fit a 512-byte sector: 100016 clusters need 100018 entries, and 100018
    // / 128 + 1 = 782 sectors.
    VolumeLayout layout = VolumeLayout::fat32(static_cast<std::uint32_t>(clusters + 2) / 128 + 1);
    layout.fatCount = 1;
    ImageBuilder image(layout.withDataClusters(clusters));
    std::vector<std::int32_t> chain(static_cast<std::size_t>(chainClusters));
    std::iota(chain.begin(), chain.end(), 3);
    image.setChain(chain);
    image.putSlotAt(image.folderSlotPosition(2, 0), {"LIVE    BIN", 0x20, 3, size});
    return image;
}

std::string fileBeforeItsFolderContent(int file)
{
    return "file " + std::to_string(file);
}

std::string fileBeforeItsFolderName(int file)
{
    std::ostringstream name;
    name << 'F' << std::setw(6) << std::setfill('0') << file << ".BIN";
    return name.str();
}

// Puts the files' data in clusters 3 to files + 2 and their folder after it, so a front-to-back
// read meets the data before the entries naming it. For 100 files the folder starts at 103.
ImageBuilder filesBeforeTheirFolder(int files)
{
    VolumeLayout layout = VolumeLayout::fat32(static_cast<std::uint32_t>(files) * 4 / 512 + 64);
    ImageBuilder image(layout.withDataClusters(files + files / 16 + 64));
    image.setFatEntry(2, image.endMark());  // the root
    const std::int32_t firstFile = 3;
    const std::int32_t folder = firstFile + files;
    // 16 slots a 512-byte cluster, the first two for the dot entries. 100 files need 102 slots and
    // get 7 clusters; the + 1 leaves at least one empty slot as the folder's end.
    std::vector<std::int32_t> chain(static_cast<std::size_t>((files + 2) / 16 + 1));
    std::iota(chain.begin(), chain.end(), folder);
    image.putSlotAt(image.clusterPosition(2), {"MANY       ", 0x10, folder, 0});
    image.setChain(chain).putDotEntries(folder, 0);
    for (int i = 0; i < files; ++i) {
        const int slot = 2 + i;
        const std::int64_t at = image.clusterPosition(chain[static_cast<std::size_t>(slot / 16)]) + (slot % 16) * 32;
        image.putFile(at, fileBeforeItsFolderName(i), fileBeforeItsFolderContent(i), {firstFile + i});
    }
    // Ends the image with the folder's last cluster, zero-filled if no slot reached it.
    return image.resize(image.clusterPosition(chain.back() + 1));
}

// Lengthens the file to the size the layout declares without holding those bytes in memory. With
// both totals 0, `end` is the boot sector's position and nothing is added.
void ImageBuilder::writeSparseTo(const std::filesystem::path& path) const
{
    writeTo(path);
    const std::uint32_t sectors = layout_.totalSectors != 0 ? layout_.totalSectors : layout_.totalSectors32;
    const std::int64_t end = layout_.bootSectorPosition + std::int64_t{sectors} * layout_.bytesPerSector;
    if (end > static_cast<std::int64_t>(image_.size())) {
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(end));
    }
}

void ImageBuilder::writeTo(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    // Also catches a path that couldn't be opened, since writing to such a stream fails.
    if (!out) {
        throw std::runtime_error("cannot write test image " + path.string());
    }
}

}  // namespace testing_support

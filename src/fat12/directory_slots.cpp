// A directory's slots in their stored order: the root's fixed area, or a
// folder's cluster chain.
#include "fat12/directory_slots.h"

#include <algorithm>
#include <span>
#include <vector>

#include "fat12/fat_table.h"
#include "fat12/interruption.h"

namespace {

constexpr std::uint8_t kDotEntryMark = 0x2E;
constexpr std::uint8_t kEndOfDirectoryMark = 0x00;

// The first byte of the root-directory sector that holds `entryPosition`.
std::int64_t sectorStart(const VolumeGeometry& g, std::int64_t entryPosition)
{
    const std::int64_t sector = g.bytesPerSector;
    return g.rootPosition + (entryPosition - g.rootPosition) / sector * sector;
}

// Reads a directory's slots many at a time: one read for up to 4 KiB of
// them, never past the directory's own bytes, so that a slot costs no
// system call of its own. A slot that such a read does not bring whole (a
// read error, the image's end) is read again alone, and so is judged
// exactly as if it had been read alone from the first.
class SlotReader {
public:
    // The block lives on the heap: a walk into folders nests one reader a
    // level, and the stack is not the place for 4 KiB a level.
    explicit SlotReader(ImageState& state) : state_(state), block_(kBlockBytes) {}

    SlotRead read(std::int64_t position, std::int64_t directoryEnd)
    {
        if (!holds(position)) {
            const auto room = static_cast<std::size_t>(std::clamp<std::int64_t>(
                directoryEnd - position, 0, static_cast<std::int64_t>(block_.size())));
            start_ = position;
            bytes_ = state_.source.readAt(position, std::span(block_).first(room)).bytes;
        }
        if (!holds(position)) {
            return readDirectoryEntry(state_, position);
        }
        const auto offset = static_cast<std::size_t>(position - start_);
        return decodeDirectoryEntry(std::span(block_).subspan(offset).first<kDirectoryEntryBytes>());
    }

private:
    bool holds(std::int64_t position) const
    {
        return position >= start_ && position + kDirectoryEntryBytes <= start_ + static_cast<std::int64_t>(bytes_);
    }

    static constexpr std::size_t kBlockBytes = 4096;
    ImageState& state_;
    std::vector<std::uint8_t> block_;
    std::int64_t start_ = -1;
    std::size_t bytes_ = 0;
};

}  // namespace

// A slot is judged by the first name byte that is not a space; only then by
// its attributes. A slot of eleven spaces is no entry (the end of the
// directory is a first byte of 0x00), labels and long-name entries hold no
// file data, and subdirectories are not entered.
SlotKind classifySlot(const DirectoryEntry& entry)
{
    const auto first = firstNameByte(entry.nameBytes);
    if (!first || *first == kDeletedMark) {
        return SlotKind::passedOver;
    }
    if (*first == kDotEntryMark) {
        return SlotKind::dotEntry;
    }
    if (*first == kEndOfDirectoryMark) {
        return SlotKind::endOfDirectory;
    }
    if ((entry.attributes & kAttributeVolumeLabel) != 0) {
        return SlotKind::passedOver;
    }
    if ((entry.attributes & kAttributeDirectory) != 0) {
        return SlotKind::subdirectory;
    }
    return SlotKind::file;
}

void visitRootSlots(ImageState& state, const SlotVisitor& visit)
{
    const VolumeGeometry& g = state.geometry;
    std::int64_t entryPosition = g.rootPosition;
    SlotReader reader(state);
    while (entryPosition < g.dataPosition && !interrupted()) {
        const SlotRead slot = reader.read(entryPosition, g.dataPosition);
        if (slot.status == SlotRead::Status::imageEnded) {
            const bool before = entryPosition == g.rootPosition && slot.bytes == 0;
            visit(before ? SlotKind::imageEndedBefore : SlotKind::imageEnded, slot.entry, entryPosition);
            return;
        }
        if (slot.status == SlotRead::Status::unreadable) {
            // A bad sector takes all its slots with it; the next one may read.
            const std::int64_t sector = sectorStart(g, entryPosition);
            visit(SlotKind::unreadableSector, slot.entry, sector);
            entryPosition = sector + g.bytesPerSector;
            continue;
        }
        const SlotKind kind = classifySlot(slot.entry);
        visit(kind, slot.entry, entryPosition);
        if (kind == SlotKind::endOfDirectory) {
            return;
        }
        entryPosition += kDirectoryEntryBytes;
    }
}

bool isFolderStart(const FatTable& table, std::int32_t cluster)
{
    return cluster >= 2 && cluster < table.firstReserved && nextCluster(table, cluster) != 0;
}

namespace {

enum class ClusterRead { readOn, ended, cutShort };

// The slots of one of a folder's clusters, in order: `readOn` where the
// folder may go on in another cluster.
ClusterRead visitClusterSlots(SlotReader& reader, const VolumeGeometry& g, std::int32_t cluster,
                              const SlotVisitor& visit)
{
    const std::int64_t start = clusterPosition(g, cluster);
    for (std::int64_t offset = 0; offset < g.bytesPerCluster; offset += kDirectoryEntryBytes) {
        if (interrupted()) {
            return ClusterRead::ended;
        }
        const SlotRead slot = reader.read(start + offset, start + g.bytesPerCluster);
        if (slot.status != SlotRead::Status::read) {
            return ClusterRead::cutShort;
        }
        const SlotKind kind = classifySlot(slot.entry);
        visit(kind, slot.entry, start + offset);
        if (kind == SlotKind::endOfDirectory) {
            return ClusterRead::ended;
        }
    }
    return ClusterRead::readOn;
}

}  // namespace

FolderRead visitSlotsOfClusters(ImageState& state, const std::vector<std::int32_t>& clusters,
                                const SlotVisitor& visit)
{
    SlotReader reader(state);
    for (const std::int32_t cluster : clusters) {
        const ClusterRead read = visitClusterSlots(reader, state.geometry, cluster, visit);
        if (read != ClusterRead::readOn) {
            return read == ClusterRead::ended ? FolderRead::whole : FolderRead::cutShort;
        }
    }
    return FolderRead::whole;
}

FolderRead visitFolderSlots(ImageState& state, std::int32_t firstCluster, VisitedClusters& readAsFolder,
                            const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead)
{
    std::int32_t cluster = firstCluster;
    SlotReader reader(state);
    for (;;) {
        readAsFolder.set(cluster);
        if (clustersRead != nullptr) {
            clustersRead->push_back(cluster);
        }
        const ClusterRead read = visitClusterSlots(reader, state.geometry, cluster, visit);
        if (read != ClusterRead::readOn) {
            return read == ClusterRead::ended ? FolderRead::whole : FolderRead::cutShort;
        }
        // A folder has no size to fall short of: an end or bad-cluster mark
        // ends it; a link to a reserved cluster, to a free one (no live
        // folder's cluster is free), or back into any folder read already,
        // is damage.
        const std::int32_t next = nextCluster(state.fatTable, cluster);
        if (next >= state.fatTable.badMark) {
            return FolderRead::whole;
        }
        if (next < 2 || nextCluster(state.fatTable, next) == 0 || readAsFolder.test(next)) {
            return FolderRead::cutShort;
        }
        cluster = next;
    }
}

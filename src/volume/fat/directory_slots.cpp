// A directory's slots in their stored order: the root's fixed area, or a
// folder's cluster chain.
#include "volume/fat/directory_slots.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "volume/fat/fat_table.h"
#include "source/interruption.h"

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
    explicit SlotReader(FatState& state) : state_(state), block_(kBlockBytes) {}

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
    FatState& state_;
    std::vector<std::uint8_t> block_;
    std::int64_t start_ = -1;
    std::size_t bytes_ = 0;
};

}  // namespace

// A slot whose first byte is 0xE5 is a deleted entry, unless it is a
// deleted label or long-name slot. Any other slot is judged by the first
// name byte that is not a space; only then by its attributes. A slot of
// eleven spaces is no entry (the end of the directory is a first byte of
// 0x00), and labels and long-name entries hold no file data.
SlotKind classifySlot(const DirectoryEntry& entry)
{
    if (entry.nameBytes[0] == kDeletedMark && !isLongNameSlot(entry) && (entry.attributes & kAttributeVolumeLabel) == 0) {
        return SlotKind::deletedEntry;
    }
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

bool beginsAsAFolder(FatState& state, std::int32_t cluster)
{
    const std::int64_t start = clusterPosition(state.geometry, cluster);
    return areDotEntries(readDirectoryEntry(state, start), readDirectoryEntry(state, start + kDirectoryEntryBytes));
}

bool holdsItsOwnDotEntries(FatState& state, std::int32_t cluster)
{
    const std::int64_t start = clusterPosition(state.geometry, cluster);
    const SlotRead dot = readDirectoryEntry(state, start);
    return areDotEntries(dot, readDirectoryEntry(state, start + kDirectoryEntryBytes)) &&
           firstClusterOn(state.fatTable, dot.entry.firstCluster, dot.entry.firstClusterHigh) == cluster;
}

bool isPastTheVolume(FatState& state, std::int32_t cluster)
{
    return cluster >= state.fatTable.firstReserved ||
           state.source.bytesThere(clusterPosition(state.geometry, cluster), 1) == 0;
}

bool isFreeDataCluster(FatState& state, std::int32_t cluster)
{
    const FatTable& table = state.fatTable;
    return cluster >= 2 && cluster < table.firstReserved && isFreeCluster(table, cluster) &&
           !isPastTheVolume(state, cluster);
}

namespace {

// A slot that no entry could be: a name byte below 0x20 other than 0x05, or
// attribute bits that FAT never sets.
bool couldBeNoEntry(const DirectoryEntry& slot)
{
    const std::uint8_t first = slot.nameBytes[0];
    return (first < 0x20 && first != 0x05 && first != 0x00) || (slot.attributes & 0xC0) != 0;
}

enum class StretchRead { readOn, ended, cutShort };

// How the one slot loop treats a stretch of a directory's slots.
struct StretchRules {
    // The root's fixed area: a bad sector takes its slots and the next one
    // may read; the image's end is told as a slot of its own.
    bool fixedArea = false;
    // A deleted folder's later cluster, which nothing says is still its:
    // a first slot that could be no entry ends the folder.
    bool firstSlotMayEnd = false;
};

// The one slot loop: the slots of [start, end) in order, each judged and
// visited, up to an end slot.
StretchRead visitStretch(SlotReader& reader, const VolumeGeometry& g, std::int64_t start, std::int64_t end,
                         StretchRules rules, const SlotVisitor& visit)
{
    for (std::int64_t position = start; position < end;) {
        if (interrupted()) {
            return StretchRead::ended;
        }
        const SlotRead slot = reader.read(position, end);
        if (slot.status != SlotRead::Status::read && !rules.fixedArea) {
            return StretchRead::cutShort;
        }
        if (slot.status == SlotRead::Status::imageEnded) {
            const bool before = position == start && slot.bytes == 0;
            visit(before ? SlotKind::imageEndedBefore : SlotKind::imageEnded, slot.entry, position);
            return StretchRead::ended;
        }
        if (slot.status == SlotRead::Status::unreadable) {
            const std::int64_t sector = sectorStart(g, position);
            visit(SlotKind::unreadableSector, slot.entry, sector);
            position = sector + g.bytesPerSector;
            continue;
        }
        if (rules.firstSlotMayEnd && position == start && couldBeNoEntry(slot.entry)) {
            return StretchRead::ended;
        }
        const SlotKind kind = classifySlot(slot.entry);
        visit(kind, slot.entry, position);
        if (kind == SlotKind::endOfDirectory) {
            return StretchRead::ended;
        }
        position += kDirectoryEntryBytes;
    }
    return StretchRead::readOn;
}

// Where a directory of clusters goes on after `cluster`, the `index`th it
// read: the next cluster, or nothing and how it ended.
struct NextCluster {
    std::optional<std::int32_t> cluster;
    FolderRead end = FolderRead::whole;
};

NextCluster clusterAfter(FatState& state, const FolderPlace& source, std::int32_t cluster, std::size_t index,
                         const ClusterSet& readAsFolder)
{
    const FatTable& table = state.fatTable;
    switch (source.kind) {
    case FolderPlace::Kind::chain: {
        const FolderChainStep step = folderChainStep(table, cluster, readAsFolder);
        if (step.kind == FolderChainStep::Kind::broken) {
            return {std::nullopt, FolderRead::cutShort};
        }
        return step.kind == FolderChainStep::Kind::next ? NextCluster{step.cluster} : NextCluster{};
    }
    case FolderPlace::Kind::freeRun: {
        const std::int32_t next = cluster + 1;
        if (isPastTheVolume(state, next) || !freeRunGoesOnAt(table, next, readAsFolder)) {
            return {};
        }
        return {next};
    }
    case FolderPlace::Kind::readBefore:
        if (index + 1 < source.clusters.size()) {
            return {source.clusters[index + 1]};
        }
        break;
    case FolderPlace::Kind::root:
    case FolderPlace::Kind::lone:
    case FolderPlace::Kind::extent:  // no FAT place is one
        break;
    }
    return {};
}

FolderRead endOf(StretchRead read)
{
    return read == StretchRead::cutShort ? FolderRead::cutShort : FolderRead::whole;
}

}  // namespace

FolderRead visitDirectorySlots(FatState& state, const FolderPlace& source, ClusterSet& readAsFolder,
                               const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead)
{
    const VolumeGeometry& g = state.geometry;
    SlotReader reader(state);
    if (source.kind == FolderPlace::Kind::root) {
        visitStretch(reader, g, g.rootPosition, g.dataPosition, {true, false}, visit);
        return FolderRead::whole;
    }
    const bool again = source.kind == FolderPlace::Kind::readBefore;
    if (again && source.clusters.empty()) {
        return FolderRead::whole;
    }
    std::int32_t cluster = again ? source.clusters.front() : source.firstCluster;
    for (std::size_t index = 0;; ++index) {
        if (!again) {
            readAsFolder.set(cluster);
            if (clustersRead != nullptr) {
                clustersRead->push_back(cluster);
            }
        }
        const StretchRules rules{false, source.kind == FolderPlace::Kind::freeRun && index > 0};
        const std::int64_t start = clusterPosition(g, cluster);
        const StretchRead read = visitStretch(reader, g, start, start + g.bytesPerCluster, rules, visit);
        if (read != StretchRead::readOn) {
            return endOf(read);
        }
        const NextCluster next = clusterAfter(state, source, cluster, index, readAsFolder);
        if (!next.cluster) {
            return next.end;
        }
        cluster = *next.cluster;
    }
}

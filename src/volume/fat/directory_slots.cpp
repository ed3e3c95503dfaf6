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

// Reads a directory's slots many at a time, so that a slot costs no system
// call of its own: up to 4 KiB of them from a stream, never past the
// directory's own bytes; from an image read at positions, up to 64 KiB,
// through the clusters that follow a folder's in its chain. A slot that
// such a read does not bring whole (a read error, the image's end) is read
// again alone, and so is judged exactly as if it had been read alone from
// the first.
class SlotReader {
public:
    // A stream's block lives on the heap, one a level: the stream's kept
    // folder clusters are read where they were kept, and a walk into folders
    // nests one reader a level. An image's block is the walk's one.
    explicit SlotReader(FatState& state)
        : state_(state), block_(state.source.positioned() != nullptr ? state.sharedSlots : own_)
    {
        if (block_.bytes.empty()) {
            block_.bytes.resize(state.source.positioned() != nullptr ? kAheadBytes : kBlockBytes);
        }
    }

    // The directory's bytes go on to `end` in the image: a read may bring them too.
    void aheadTo(std::int64_t end) { ahead_ = end; }

    SlotRead read(std::int64_t position, std::int64_t directoryEnd)
    {
        if (!holds(position)) {
            const auto room = static_cast<std::size_t>(std::clamp<std::int64_t>(
                std::max(directoryEnd, ahead_) - position, 0, static_cast<std::int64_t>(block_.bytes.size())));
            block_.start = position;
            block_.filled = state_.source.readAt(position, std::span(block_.bytes).first(room)).bytes;
        }
        if (!holds(position)) {
            return readDirectoryEntry(state_, position);
        }
        const auto offset = static_cast<std::size_t>(position - block_.start);
        return decodeDirectoryEntry(std::span(block_.bytes).subspan(offset).first<kDirectoryEntryBytes>());
    }

    static constexpr std::int64_t kAheadBytes = 64 * 1024;

private:
    bool holds(std::int64_t position) const
    {
        return position >= block_.start &&
               position + kDirectoryEntryBytes <= block_.start + static_cast<std::int64_t>(block_.filled);
    }

    static constexpr std::size_t kBlockBytes = 4096;
    FatState& state_;
    SlotBlock own_;
    SlotBlock& block_;
    std::int64_t ahead_ = 0;
};

// Where the directory's bytes that follow `cluster`'s start run on in the
// image without a gap: the chain's next clusters, while each is the very
// next one (looked at, not followed: the walk still judges each step), as
// far as one read goes. A stream is read no further than it must be.
std::int64_t runOfClustersEnd(const FatState& state, const FolderPlace& source, std::size_t index,
                              std::int32_t cluster)
{
    const VolumeGeometry& g = state.geometry;
    const std::int64_t start = clusterPosition(g, cluster);
    if (state.source.positioned() == nullptr) {
        return start + g.bytesPerCluster;
    }
    const std::int64_t most = std::max<std::int64_t>(1, SlotReader::kAheadBytes / g.bytesPerCluster);
    std::int64_t clusters = 1;
    if (source.kind == FolderPlace::Kind::readBefore) {
        for (std::size_t at = index + 1; clusters < most && at < source.clusters.size() &&
                                         source.clusters[at] == source.clusters[at - 1] + 1;
             ++at) {
            ++clusters;
        }
    } else if (source.kind == FolderPlace::Kind::chain) {
        for (std::int32_t at = cluster; clusters < most; ++clusters, ++at) {
            const std::int32_t next = nextCluster(state.fatTable, at);
            if (next != at + 1 || !isDataCluster(state.fatTable, next)) {
                break;
            }
        }
    }
    return start + clusters * g.bytesPerCluster;
}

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
    std::int64_t ahead = 0;
    for (std::size_t index = 0;; ++index) {
        if (!again) {
            readAsFolder.set(cluster);
            if (clustersRead != nullptr) {
                clustersRead->push_back(cluster);
            }
        }
        const StretchRules rules{false, source.kind == FolderPlace::Kind::freeRun && index > 0};
        const std::int64_t start = clusterPosition(g, cluster);
        if (start >= ahead || start < ahead - SlotReader::kAheadBytes) {
            ahead = runOfClustersEnd(state, source, index, cluster);
            reader.aheadTo(ahead);
        }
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

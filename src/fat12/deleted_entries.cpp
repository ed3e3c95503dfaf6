// Deleted entries: their names restored, their data found in free clusters.
#include "fat12/deleted_entries.h"

#include <algorithm>
#include <iterator>

#include "fat12/fat_table.h"
#include "fat12/interruption.h"
#include "fat12/long_names.h"

namespace {

bool isFree(const FatTable& table, std::int32_t cluster)
{
    return nextCluster(table, cluster) == 0;
}

// Past the volume: no cluster number there, or no byte of the image.
bool isPastTheEnd(ImageState& state, std::int32_t cluster)
{
    return cluster >= state.fatTable.firstReserved || state.source.bytesThere(clusterPosition(state.geometry, cluster), 1) == 0;
}

// A slot that no entry could be: a name byte below 0x20 other than 0x05, or
// attribute bits that FAT never sets.
bool couldBeNoEntry(const DirectoryEntry& slot)
{
    const std::uint8_t first = slot.nameBytes[0];
    return (first < 0x20 && first != 0x05 && first != 0x00) || (slot.attributes & 0xC0) != 0;
}

char upperAscii(std::uint16_t unit)
{
    return static_cast<char>(unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit);
}

// Whether the long name's extension (after its last dot, upper case, cut to
// three characters) is the short name's, or both have none.
bool extensionsAgree(const std::vector<std::uint16_t>& units, const NameBytes& shortName)
{
    const auto end = std::find(units.begin(), units.end(), 0);
    const auto dot = std::find(std::make_reverse_iterator(end), units.rend(), '.');
    std::string longExtension;
    for (auto unit = dot.base(); dot != units.rend() && unit != end && longExtension.size() < 3; ++unit) {
        if (*unit > 0x7F) {
            return false;  // a short name holds no such character as it is
        }
        longExtension.push_back(upperAscii(*unit));
    }
    std::string shortExtension(shortName.begin() + kBaseNameBytes, shortName.end());
    shortExtension.erase(shortExtension.find_last_not_of(' ') + 1);
    return longExtension == shortExtension;
}

// With the order numbers gone, a name that ends inside its last part is
// known to be whole. One that fills its slots exactly may have lost its
// last part to a later entry, which leaves the head alone, as a name of its
// own: it is taken only where it ends as the short name does, in the same
// extension, which the lost end would have taken with it.
bool looksWhole(const std::vector<std::uint16_t>& units, const std::array<std::uint16_t, kLongNameUnitsPerSlot>& lastPart,
                const NameBytes& shortName)
{
    return std::find(lastPart.begin(), lastPart.end(), 0) != lastPart.end() || extensionsAgree(units, shortName);
}

}  // namespace

bool isDeletedSlot(const DirectoryEntry& slot)
{
    return slot.nameBytes[0] == kDeletedMark;
}

void DeletedNameSlots::take(const DirectoryEntry& slot)
{
    if (!isDeletedSlot(slot) || !isLongNameSlot(slot)) {
        parts_.clear();
        consistent_ = true;
        return;
    }
    if (!parts_.empty() && slot.longNameChecksum != checksum_) {
        consistent_ = false;
    }
    checksum_ = slot.longNameChecksum;
    parts_.push_back(slot.longNameUnits);
}

DeletedNameSlots::Restored DeletedNameSlots::restore(const DirectoryEntry& entry)
{
    Restored restored{entry.nameBytes, std::nullopt};
    restored.nameBytes[0] = '_';
    if (!parts_.empty() && consistent_) {
        std::vector<std::uint16_t> units;
        for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
            units.insert(units.end(), part->begin(), part->end());
        }
        const std::uint16_t first = units.front();
        // A full stop never comes back as the first byte: with the name's
        // other bytes blank it would make "." or "..", which name the folder
        // itself or its parent, not an entry of it.
        if (first > 0x20 && first < 0x7F && first != '.') {
            NameBytes candidate = entry.nameBytes;
            candidate[0] = static_cast<std::uint8_t>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
            if (shortNameChecksum(candidate) == checksum_) {
                restored.nameBytes = candidate;
                if (looksWhole(units, parts_.front(), candidate)) {
                    restored.longName = decodeLongName(units);
                }
            }
        }
    }
    parts_.clear();
    consistent_ = true;
    return restored;
}

DeletedData deletedData(ImageState& state, const DirectoryEntry& entry)
{
    DeletedData data;
    if (entry.fileSize == 0) {
        return data;
    }
    const std::int32_t first = entry.firstCluster;
    data.cluster = first;
    if (first < 2) {
        data.stop = DeletedData::Stop::noFirstCluster;
        return data;
    }
    if (isPastTheEnd(state, first)) {
        data.stop = DeletedData::Stop::firstPastTheEnd;
        return data;
    }
    if (!isFree(state.fatTable, first)) {
        data.stop = DeletedData::Stop::firstInUse;
        return data;
    }
    const auto clusterBytes = static_cast<std::uint64_t>(state.geometry.bytesPerCluster);
    std::int32_t cluster = first;
    while (data.bytes < entry.fileSize) {
        if (cluster != first && isPastTheEnd(state, cluster)) {
            data.stop = DeletedData::Stop::pastTheEnd;
            break;
        }
        if (cluster != first && !isFree(state.fatTable, cluster)) {
            data.stop = DeletedData::Stop::inUse;
            break;
        }
        data.bytes += std::min<std::uint64_t>(clusterBytes, entry.fileSize - data.bytes);
        ++cluster;
    }
    data.cluster = cluster;
    // The image may end inside the last cluster: what it holds is all there is.
    const std::int64_t start = clusterPosition(state.geometry, first);
    if (const std::uint64_t there = state.source.bytesThere(start, data.bytes); there < data.bytes) {
        data.bytes = there;
        data.stop = DeletedData::Stop::pastTheEnd;
        data.cluster = first + static_cast<std::int32_t>(there / clusterBytes);
    }
    data.pieces.push_back({start, data.bytes});
    return data;
}

DeletedFolderStart deletedFolderStart(ImageState& state, std::int32_t firstCluster)
{
    if (firstCluster < 2) {
        return DeletedFolderStart::noFirstCluster;
    }
    if (isPastTheEnd(state, firstCluster)) {
        return DeletedFolderStart::pastTheEnd;
    }
    if (!isFree(state.fatTable, firstCluster)) {
        return DeletedFolderStart::inUse;
    }
    const std::int64_t start = clusterPosition(state.geometry, firstCluster);
    const SlotRead dot = readDirectoryEntry(state, start);
    const SlotRead dotDot = readDirectoryEntry(state, start + kDirectoryEntryBytes);
    const auto named = [](const SlotRead& slot, const char* name) {
        return slot.status == SlotRead::Status::read && std::equal(slot.entry.nameBytes.begin(), slot.entry.nameBytes.end(), name);
    };
    return named(dot, ".          ") && named(dotDot, "..         ") ? DeletedFolderStart::folder
                                                                      : DeletedFolderStart::noFolder;
}

FolderRead visitDeletedFolderSlots(ImageState& state, std::int32_t firstCluster, VisitedClusters& readAsFolder,
                                   const SlotVisitor& visit, std::vector<std::int32_t>* clustersRead)
{
    const VolumeGeometry& g = state.geometry;
    for (std::int32_t cluster = firstCluster;; ++cluster) {
        if (cluster != firstCluster &&
            (isPastTheEnd(state, cluster) || !isFree(state.fatTable, cluster) ||
             readAsFolder.test(cluster))) {
            return FolderRead::whole;  // nothing says where a deleted folder ended
        }
        readAsFolder.set(cluster);
        if (clustersRead != nullptr) {
            clustersRead->push_back(cluster);
        }
        const std::int64_t start = clusterPosition(g, cluster);
        for (std::int64_t offset = 0; offset < g.bytesPerCluster; offset += kDirectoryEntryBytes) {
            if (interrupted()) {
                return FolderRead::whole;
            }
            const SlotRead slot = readDirectoryEntry(state, start + offset);
            if (slot.status != SlotRead::Status::read) {
                return FolderRead::cutShort;
            }
            if (offset == 0 && cluster != firstCluster && couldBeNoEntry(slot.entry)) {
                return FolderRead::whole;
            }
            const SlotKind kind = classifySlot(slot.entry);
            visit(kind, slot.entry, start + offset);
            if (kind == SlotKind::endOfDirectory) {
                return FolderRead::whole;
            }
        }
    }
}

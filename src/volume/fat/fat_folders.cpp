// A FAT folder's slots as the walk's entries: the long names gathered from
// the slots before each entry, the deleted names restored, and each file's
// data found, its chain or its run of free clusters.
#include <optional>
#include <string>

#include "volume/fat/deleted_entries.h"
#include "volume/fat/deleted_names.h"
#include "volume/fat/directory_slots.h"
#include "volume/fat/entry_data.h"
#include "volume/fat/fat_time.h"
#include "volume/fat/fat_volume.h"
#include "volume/fat/long_names.h"
#include "volume/table_blocks.h"
#include "volume/names.h"

namespace {

struct Reading {
    FatVolume& volume;
    const FolderReading& reading;
    EntrySink& sink;
};

// The entry of `slot` with its name as this run gives it; `slot` keeps its
// first cluster whole (both halves, on FAT32).
VolumeEntry entryOf(const Reading& r, const DirectoryEntry& slot, const std::optional<std::string>& longName,
                    bool deleted)
{
    VolumeEntry entry;
    entry.kind = (slot.attributes & kAttributeDirectory) != 0 ? VolumeEntry::Kind::folder : VolumeEntry::Kind::file;
    entry.deleted = deleted;
    entry.size = slot.fileSize;
    entry.modified = fatWriteTime(slot.writeTime, slot.writeDate);
    entry.firstCluster = slot.firstCluster;
    if (!r.reading.longNames) {
        const NameBytes bytes = slot.nameBytes;
        entry.name = outputFileName(bytes);
        entry.numbered = [bytes](unsigned n) { return outputFileName(bytes, n); };
    } else {
        const std::string name = withoutDotNames(longName ? *longName : shortNameInItsCase(slot));
        entry.name = name;
        entry.numbered = [name](unsigned n) { return numberedName(name, n); };
    }
    return entry;
}

DirectoryEntry withWholeFirstCluster(const FatVolume& volume, DirectoryEntry slot)
{
    slot.firstCluster = firstClusterOn(volume.fatTable, slot.firstCluster, slot.firstClusterHigh);
    return slot;
}

// A file's data: its chain, or for a deleted one its run of free clusters.
void findData(FatVolume& volume, VolumeEntry& entry, const DirectoryEntry& slot)
{
    if (entry.deleted) {
        entry.data = deletedData(volume, slot);
        return;
    }
    entry.data.runs = chainRuns(volume.fatTable, volume.geometry.bytesPerCluster, entry.firstCluster, entry.size);
    for (const ClusterRun& run : entry.data.runs) {
        entry.data.bytes += run.bytes;
    }
}

// A table read as needed meets its unreadable sectors as the walk goes:
// said once, before the entry whose data or folder needed them.
void sayTableFailure(const Reading& r)
{
    if (r.volume.fatTable.blocks && r.volume.fatTable.blocks->failureMet()) {
        r.sink.lost(Loss::of(Loss::Kind::tableUnreadable));
    }
}

void yield(const Reading& r, VolumeEntry& entry)
{
    sayTableFailure(r);
    r.sink.entry(entry);
}

// What only the root can meet: its own area's damage, and its end mark.
void meetRootSlot(const Reading& r, SlotKind kind, std::int64_t position, bool& endMet)
{
    switch (kind) {
    case SlotKind::imageEnded:
        r.sink.lost(Loss::of(Loss::Kind::rootCutShort));
        break;
    case SlotKind::imageEndedBefore:
        r.sink.lost(Loss::of(Loss::Kind::rootMissing));
        break;
    case SlotKind::unreadableSector:
        r.sink.lost(Loss::of(Loss::Kind::rootSectorUnreadable, position));
        break;
    case SlotKind::endOfDirectory:
        endMet = true;
        break;
    default:
        break;
    }
}

// The live entries, each with the long name of the slots before it.
FolderVisit visitLiveEntries(const Reading& r, const FolderPlace& place)
{
    const bool withData = r.reading.pass == FolderReading::Pass::live;
    FolderVisit visit;
    LongNameSlots longNames;
    visit.read = visitDirectorySlots(
        r.volume, place, *r.reading.readAsFolder,
        [&](SlotKind kind, const DirectoryEntry& stored, std::int64_t position) {
            if (kind == SlotKind::file || kind == SlotKind::subdirectory) {
                const DirectoryEntry slot = withWholeFirstCluster(r.volume, stored);
                VolumeEntry entry = entryOf(r, slot, longNames.nameOf(stored), r.reading.ofDeletedFolder);
                if (withData && entry.kind == VolumeEntry::Kind::file) {
                    findData(r.volume, entry, slot);
                }
                yield(r, entry);
                return;
            }
            longNames.take(stored);
            if (withData && r.reading.root) {
                meetRootSlot(r, kind, position, visit.endMet);
            }
        },
        r.reading.clustersRead);
    return visit;
}

// The deleted entries, their first name byte and long names restored.
FolderVisit visitDeletedEntries(const Reading& r, const FolderPlace& place)
{
    FolderVisit visit;
    LongNameSlots names;
    visit.read = visitDirectorySlots(
        r.volume, place, *r.reading.readAsFolder,
        [&](SlotKind kind, const DirectoryEntry& stored, std::int64_t) {
            if (kind != SlotKind::deletedEntry) {
                names.take(stored);
                return;
            }
            const RestoredName restored = restoreDeletedName(stored, names.deletedNameOf(stored));
            DirectoryEntry slot = withWholeFirstCluster(r.volume, stored);
            slot.nameBytes = restored.nameBytes;
            VolumeEntry entry = entryOf(r, slot, restored.longName, true);
            if (entry.kind == VolumeEntry::Kind::file) {
                findData(r.volume, entry, slot);
            } else if (r.reading.recursive) {
                entry.firstCluster = deletedFolderCluster(r.volume, slot);
            } else {
                return;  // a deleted folder is nothing to a walk that enters none
            }
            yield(r, entry);
        },
        r.reading.clustersRead);
    return visit;
}

}  // namespace

FolderVisit FatVolume::visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink)
{
    const Reading r{*this, reading, sink};
    const FolderVisit visit =
        reading.pass == FolderReading::Pass::deleted ? visitDeletedEntries(r, place) : visitLiveEntries(r, place);
    sayTableFailure(r);
    return visit;
}

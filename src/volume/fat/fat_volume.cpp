// A FAT volume's geometry, table and folders in the terms the walk reads.
#include "volume/fat/fat_volume.h"

#include <algorithm>

#include "volume/fat/deleted_entries.h"
#include "volume/fat/directory_slots.h"
#include "volume/fat/fat_links.h"
#include "volume/fat/table_load.h"

ClusterGeometry FatVolume::clusters() const
{
    return {geometry.dataPosition, geometry.bytesPerCluster, geometry.clusterCount, fatTable.clusterLimit};
}

std::vector<Loss> FatVolume::loadTable()
{
    return loadFatTable(*this);
}

StreamLayout FatVolume::streamLayout() const
{
    const VolumeGeometry& g = geometry;
    return {std::min(g.rootPosition, g.dataPosition), g.tablePosition, g.dataPosition, g.bytesPerCluster,
            fatTable.rootCluster};
}

std::unique_ptr<const ClusterLinks> FatVolume::clusterLinks() const
{
    return fatClusterLinks(fatTable);
}

// A root that is a cluster chain (FAT32's) is read as a folder's is, with
// the same damage said; the root has no "." entry to name it, the boot
// sector does.
FolderWay FatVolume::rootWay()
{
    const std::int32_t first = fatTable.rootCluster;
    if (first == 0) {
        return {std::nullopt, false, {FolderPlace::Kind::root, 0, {}}};
    }
    if (isFolderStart(fatTable, first)) {
        return {std::nullopt, false, {FolderPlace::Kind::chain, first, {}}};
    }
    if (isFreeDataCluster(*this, first)) {
        return {std::nullopt, true, {FolderPlace::Kind::lone, first, {}}};
    }
    return {Loss::Kind::folderNoFirstCluster, false, {}};
}

namespace {

std::optional<Loss::Kind> whyNotADeletedFolder(DeletedFolderStart start)
{
    switch (start) {
    case DeletedFolderStart::noFirstCluster:
        return Loss::Kind::deletedFolderNoFirstCluster;
    case DeletedFolderStart::pastTheEnd:
        return Loss::Kind::deletedFolderPastTheEnd;
    case DeletedFolderStart::inUse:
        return Loss::Kind::deletedFolderInUse;
    case DeletedFolderStart::noFolder:
        return Loss::Kind::deletedFolderGone;
    case DeletedFolderStart::folder:
        break;
    }
    return std::nullopt;
}

// A live folder whose first cluster the table marks free, though that
// cluster begins as the folder's own, with a "." entry naming it: read as
// that one cluster, which is all that can be known of it.
bool isMarkedFreeFolder(FatVolume& volume, const VolumeEntry& entry, std::vector<std::int32_t>& judged)
{
    const std::int32_t first = entry.firstCluster;
    if (entry.deleted || !isFreeDataCluster(volume, first)) {
        return false;
    }
    if (holdsItsOwnDotEntries(volume, first)) {
        return true;
    }
    judged.push_back(first);
    return false;
}

}  // namespace

FolderWay FatVolume::wayInto(const VolumeEntry& entry, std::vector<std::int32_t>& judged)
{
    const std::int32_t first = entry.firstCluster;
    FolderWay way;
    way.firstMarkedFree = isMarkedFreeFolder(*this, entry, judged);
    if (entry.deleted) {
        way.refused = whyNotADeletedFolder(deletedFolderStart(*this, first));
    } else if (!way.firstMarkedFree && !isFolderStart(fatTable, first)) {
        way.refused = Loss::Kind::folderNoFirstCluster;
    }
    using Kind = FolderPlace::Kind;
    way.place = {entry.deleted ? Kind::freeRun : way.firstMarkedFree ? Kind::lone : Kind::chain, first, {}};
    return way;
}

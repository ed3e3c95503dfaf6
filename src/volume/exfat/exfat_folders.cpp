// An exFAT folder's records as the walk's entries: each entry set read and
// checked, its name, time and data found.
#include <algorithm>
#include <optional>

#include "volume/exfat/entry_set.h"
#include "volume/exfat/exfat_volume.h"
#include "volume/names.h"

namespace {

constexpr std::int64_t kLargestFolderBytes = std::int64_t{256} << 20;

struct FolderClusters {
    std::vector<std::int32_t> clusters;
    FolderRead read = FolderRead::whole;
};

// The folder's clusters in order: its chain, its extent, or the clusters
// read before. A chain or extent ends short where it leaves the volume,
// meets a bad mark or a loop, or runs into a folder read already; it marks
// each cluster it takes.
FolderClusters clustersOf(const ExfatVolume& volume, const FolderPlace& place, const FolderReading& reading)
{
    FolderClusters folder;
    if (place.kind == FolderPlace::Kind::readBefore) {
        folder.clusters = place.clusters;
        return folder;
    }
    ClusterSet& marks = *reading.readAsFolder;
    const std::int64_t most = std::min(kLargestFolderBytes / volume.geometry.bytesPerCluster,
                                       place.kind == FolderPlace::Kind::extent ? place.extentClusters : kLargestFolderBytes);
    std::int32_t cluster = place.firstCluster;
    for (std::int64_t index = 0; index < most; ++index) {
        if (!isExfatCluster(volume.table, cluster) || (index > 0 && marks.test(cluster))) {
            folder.read = FolderRead::cutShort;
            break;
        }
        marks.set(cluster);
        folder.clusters.push_back(cluster);
        if (reading.clustersRead != nullptr) {
            reading.clustersRead->push_back(cluster);
        }
        if (place.kind == FolderPlace::Kind::extent) {
            ++cluster;
            continue;
        }
        const ExfatLink link = exfatLinkAfter(volume.table, cluster, marks);
        if (link.next == 0) {
            folder.read = link.damaged ? FolderRead::cutShort : FolderRead::whole;
            break;
        }
        cluster = link.next;
    }
    return folder;
}

// The records of the clusters, and the image position of each cluster's first.
struct Records {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> clusterStarts;
    bool cutShort = false;
};

Records recordsOf(ExfatVolume& volume, const std::vector<std::int32_t>& clusters)
{
    Records records;
    const auto size = static_cast<std::size_t>(volume.geometry.bytesPerCluster);
    for (const std::int32_t cluster : clusters) {
        const std::size_t before = records.bytes.size();
        records.bytes.resize(before + size);
        const std::int64_t at = volume.clusterPosition(cluster);
        const ImageRead got = volume.source.readAt(at, std::span(records.bytes).subspan(before));
        records.clusterStarts.push_back(at);
        if (got.bytes < size) {
            records.bytes.resize(before + got.bytes / kExfatRecordBytes * kExfatRecordBytes);
            records.cutShort = true;
            break;
        }
    }
    return records;
}

std::int64_t positionOf(const Records& records, std::size_t offset, std::int64_t clusterBytes)
{
    const auto index = static_cast<std::size_t>(static_cast<std::int64_t>(offset) / clusterBytes);
    return records.clusterStarts[index] + static_cast<std::int64_t>(offset) % clusterBytes;
}

// A file's data: as many clusters as its valid bytes need, consecutive or
// by the FAT's chain; the bytes past its valid data length are zeros.
EntryData dataOf(const ExfatVolume& volume, const EntrySet& set)
{
    EntryData data;
    const auto clusterBytes = static_cast<std::uint64_t>(volume.geometry.bytesPerCluster);
    const std::uint64_t valid = std::min(set.validDataLength, set.dataLength);
    if (valid < set.dataLength) {
        data.zerosTo = set.dataLength;
    }
    ClusterSet visited(volume.table.clusterLimit);
    auto cluster = static_cast<std::int64_t>(set.firstCluster);
    while (data.bytes < valid && isExfatCluster(volume.table, cluster)) {
        const auto here = static_cast<std::int32_t>(cluster);
        const std::uint64_t bytes = std::min(clusterBytes, valid - data.bytes);
        ClusterRun* last = data.runs.empty() ? nullptr : &data.runs.back();
        if (last != nullptr && last->first + last->clusters == here) {
            ++last->clusters;
            last->bytes += bytes;
        } else {
            data.runs.push_back({here, 1, bytes});
        }
        data.bytes += bytes;
        if (set.noFatChain) {
            ++cluster;
            continue;
        }
        visited.set(here);
        const ExfatLink link = exfatLinkAfter(volume.table, here, visited);
        if (link.next == 0) {
            break;
        }
        cluster = link.next;
    }
    return data;
}

VolumeEntry entryOf(const ExfatVolume& volume, const EntrySet& set, bool ofDeletedFolder)
{
    VolumeEntry entry;
    entry.kind = set.folder ? VolumeEntry::Kind::folder : VolumeEntry::Kind::file;
    entry.name = entrySetName(set);
    const std::string name = entry.name;
    entry.numbered = [name](unsigned n) { return numberedName(name, n); };
    entry.deleted = ofDeletedFolder;
    entry.size = set.dataLength;
    entry.modified = entrySetTime(set);
    entry.firstCluster = static_cast<std::int32_t>(std::min<std::uint32_t>(set.firstCluster, 0x7FFFFFFF));
    if (set.noFatChain) {
        const auto clusterBytes = static_cast<std::uint64_t>(volume.geometry.bytesPerCluster);
        entry.extentClusters = static_cast<std::int64_t>(std::max<std::uint64_t>((set.dataLength + clusterBytes - 1) / clusterBytes, 1));
    }
    entry.recordsDamaged = !set.checksumMatches;
    return entry;
}

Loss setLoss(SetFault fault, std::int64_t position)
{
    return Loss::of(fault == SetFault::cutShort ? Loss::Kind::entrySetCutShort : Loss::Kind::entrySetImpossible,
                    position);
}

}  // namespace

FolderVisit ExfatVolume::visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink)
{
    const FolderClusters folder = clustersOf(*this, place, reading);
    const Records records = recordsOf(*this, folder.clusters);
    FolderVisit visit{records.cutShort ? FolderRead::cutShort : folder.read, false};
    if (reading.pass == FolderReading::Pass::deleted) {
        return visit;  // deleted entry sets are not read yet
    }
    const std::span<const std::uint8_t> all(records.bytes);
    for (std::size_t at = 0; at + kExfatRecordBytes <= all.size();) {
        const std::uint8_t type = all[at];
        if (type == kTypeEndOfDirectory) {
            visit.endMet = true;
            visit.read = FolderRead::whole;  // what follows the end is no part of the folder
            break;
        }
        if (type != kTypeFile) {
            at += kExfatRecordBytes;
            continue;
        }
        const SetRead read = readEntrySet(all.subspan(at));
        if (read.fault != SetFault::none) {
            if (reading.pass == FolderReading::Pass::live) {
                sink.lost(setLoss(read.fault, positionOf(records, at, geometry.bytesPerCluster)));
            }
            at += read.fault == SetFault::cutShort ? all.size() - at : kExfatRecordBytes;
            continue;
        }
        VolumeEntry entry = entryOf(*this, read.set, reading.ofDeletedFolder);
        if (reading.pass == FolderReading::Pass::live && entry.kind == VolumeEntry::Kind::file) {
            entry.data = dataOf(*this, read.set);
        }
        sink.entry(entry);
        at += read.records * kExfatRecordBytes;
    }
    if (!reading.root) {
        visit.endMet = false;
    }
    return visit;
}

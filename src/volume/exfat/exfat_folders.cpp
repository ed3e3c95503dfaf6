// An exFAT folder's records as the walk's entries: each entry set read and
// checked, its name, time and data found.
#include <algorithm>
#include <optional>

#include "volume/exfat/entry_set.h"
#include "volume/exfat/exfat_volume.h"
#include "volume/names.h"
#include "volume/table_blocks.h"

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

// `bytes` of `cluster` after the runs so far: the last run grows where
// the cluster follows it.
void appendCluster(std::vector<ClusterRun>& runs, std::int32_t cluster, std::uint64_t bytes)
{
    if (!runs.empty() && runs.back().first + runs.back().clusters == cluster) {
        ++runs.back().clusters;
        runs.back().bytes += bytes;
    } else {
        runs.push_back({cluster, 1, bytes});
    }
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
        appendCluster(data.runs, here, bytes);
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

// The chain a deleted file's FAT entries still hold, where it runs
// through free clusters only and has exactly the clusters the size needs
// (the Linux driver and others leave the entries of a deleted chain).
std::optional<std::vector<ClusterRun>> keptChain(const ExfatVolume& volume, std::int32_t first, std::int64_t needed,
                                                  std::uint64_t valid)
{
    const auto clusterBytes = static_cast<std::uint64_t>(volume.geometry.bytesPerCluster);
    std::vector<ClusterRun> runs;
    ClusterSet visited(volume.table.clusterLimit);
    std::uint64_t bytes = 0;
    std::int32_t cluster = first;
    for (std::int64_t taken = 0; taken < needed; ++taken) {
        if (!isExfatCluster(volume.table, cluster) || exfatClusterInUse(volume.table, cluster) || visited.test(cluster)) {
            return std::nullopt;
        }
        visited.set(cluster);
        const std::uint64_t here = std::min(clusterBytes, valid - bytes);
        appendCluster(runs, cluster, here);
        bytes += here;
        const std::uint32_t next = exfatNext(volume.table, cluster);
        const bool last = taken + 1 == needed;
        if (last != (next >= kExfatFirstEndMark)) {
            return std::nullopt;  // too short, or it goes on past the size
        }
        cluster = static_cast<std::int32_t>(std::min<std::uint32_t>(next, 0x7FFFFFFF));
    }
    return runs;
}

// The image may end inside a deleted file's clusters: what it holds is all
// there is, and a file the image holds nothing of gets none.
void cutToTheImage(ExfatVolume& volume, EntryData& data)
{
    const auto clusterBytes = static_cast<std::uint64_t>(volume.geometry.bytesPerCluster);
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < data.runs.size(); ++i) {
        ClusterRun& run = data.runs[i];
        const std::uint64_t there = volume.source.bytesThere(volume.clusterPosition(run.first), run.bytes);
        kept += there;
        if (there < run.bytes) {
            data.cluster = run.first + static_cast<std::int32_t>(there / clusterBytes);
            run.bytes = there;
            run.clusters = static_cast<std::int64_t>((there + clusterBytes - 1) / clusterBytes);
            data.runs.resize(there == 0 ? i : i + 1);
            data.stop = kept == 0 ? EntryData::Stop::firstPastTheEnd : EntryData::Stop::pastTheEnd;
            data.bytes = kept;
            data.zerosTo = 0;
            data.byKeptChain = false;
            return;
        }
    }
}

// What can be had of a deleted file: its kept chain, or the consecutive
// free clusters from its first, as far as its size and the bitmap allow.
EntryData deletedDataOf(ExfatVolume& volume, const EntrySet& set)
{
    EntryData data;
    const auto clusterBytes = static_cast<std::uint64_t>(volume.geometry.bytesPerCluster);
    const std::uint64_t valid = std::min(set.validDataLength, set.dataLength);
    if (valid < set.dataLength) {
        data.zerosTo = set.dataLength;
    }
    const auto first = static_cast<std::int32_t>(std::min<std::uint32_t>(set.firstCluster, 0x7FFFFFFF));
    data.first = first;
    data.cluster = first;
    if (valid == 0) {
        return data;
    }
    if (first < 2) {
        data.stop = EntryData::Stop::noFirstCluster;
        return data;
    }
    if (!isExfatCluster(volume.table, first)) {
        data.stop = EntryData::Stop::firstPastTheEnd;
        return data;
    }
    if (exfatClusterInUse(volume.table, first)) {
        data.stop = EntryData::Stop::firstInUse;
        return data;
    }
    const auto needed = static_cast<std::int64_t>((valid + clusterBytes - 1) / clusterBytes);
    if (!set.noFatChain) {
        if (auto runs = keptChain(volume, first, needed, valid)) {
            data.runs = std::move(*runs);
            data.bytes = valid;
            data.byKeptChain = true;
            cutToTheImage(volume, data);
            return data;
        }
    }
    std::int32_t cluster = first;
    while (data.bytes < valid) {
        if (!isExfatCluster(volume.table, cluster)) {
            data.stop = EntryData::Stop::pastTheEnd;
            break;
        }
        if (cluster != first && exfatClusterInUse(volume.table, cluster)) {
            data.stop = EntryData::Stop::inUse;
            break;
        }
        data.bytes += std::min(clusterBytes, valid - data.bytes);
        ++cluster;
    }
    data.cluster = cluster;
    if (data.bytes > 0) {
        data.runs.push_back({first, cluster - first, data.bytes});
    }
    cutToTheImage(volume, data);
    if (data.stop != EntryData::Stop::none) {
        data.zerosTo = 0;  // short already: no zeros after what is missing
    }
    return data;
}

VolumeEntry entryOf(const ExfatVolume& volume, const EntrySet& set, bool ofDeletedFolder)
{
    VolumeEntry entry;
    entry.kind = set.folder ? VolumeEntry::Kind::folder : VolumeEntry::Kind::file;
    entry.name = entrySetName(set);
    if (const std::string full = entrySetFullName(set); full != entry.name) {
        entry.uncutName = full;
    }
    const std::string name = entry.name;
    entry.numbered = [name](unsigned n) { return numberedName(name, n); };
    entry.deleted = ofDeletedFolder || set.deleted;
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

// A FAT read as needed meets its unreadable sectors as the walk goes:
// said once, before the entry whose data or folder needed them.
void sayTableFailure(ExfatTable& table, EntrySink& sink)
{
    if (table.fatBlocks && table.fatBlocks->failureMet()) {
        sink.lost(Loss::of(Loss::Kind::tableUnreadable));
    }
}

}  // namespace

FolderVisit ExfatVolume::visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink)
{
    const FolderClusters folder = clustersOf(*this, place, reading);
    const Records records = recordsOf(*this, folder.clusters);
    FolderVisit visit{records.cutShort ? FolderRead::cutShort : folder.read, false};
    const bool deletedPass = reading.pass == FolderReading::Pass::deleted;
    const std::uint8_t setType = deletedPass ? static_cast<std::uint8_t>(kTypeFile & ~kTypeInUse) : kTypeFile;
    const std::span<const std::uint8_t> all(records.bytes);
    for (std::size_t at = 0; at + kExfatRecordBytes <= all.size();) {
        const std::uint8_t type = all[at];
        if (type == kTypeEndOfDirectory) {
            visit.endMet = true;
            visit.read = FolderRead::whole;  // what follows the end is no part of the folder
            break;
        }
        if (type != setType) {
            at += kExfatRecordBytes;
            continue;
        }
        const SetRead read = readEntrySet(all.subspan(at));
        if (deletedPass && (read.fault != SetFault::none || !read.set.checksumMatches)) {
            at += kExfatRecordBytes;  // partly overwritten since: nothing of it can be trusted
            continue;
        }
        if (read.fault != SetFault::none) {
            if (reading.pass == FolderReading::Pass::live) {
                sink.lost(setLoss(read.fault, positionOf(records, at, geometry.bytesPerCluster)));
            }
            at += read.fault == SetFault::cutShort ? all.size() - at : kExfatRecordBytes;
            continue;
        }
        VolumeEntry entry = entryOf(*this, read.set, reading.ofDeletedFolder);
        const bool withData = reading.pass != FolderReading::Pass::names;
        if (withData && entry.kind == VolumeEntry::Kind::file) {
            entry.data = entry.deleted ? deletedDataOf(*this, read.set) : dataOf(*this, read.set);
        }
        if (!deletedPass || entry.kind == VolumeEntry::Kind::file || reading.recursive) {
            sayTableFailure(table, sink);
            sink.entry(entry);
        }
        at += read.records * kExfatRecordBytes;
    }
    if (!reading.root) {
        visit.endMet = false;
    }
    sayTableFailure(table, sink);
    return visit;
}

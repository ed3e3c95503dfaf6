// An exFAT volume's table, bitmap and folders' ways, in the terms the walk reads.
#include "volume/exfat/exfat_volume.h"

#include <algorithm>

#include "source/little_endian.h"
#include "volume/exfat/entry_set.h"
#include "volume/table_blocks.h"

namespace {

// Loads an exFAT volume's FAT and allocation bitmap, then tells the walk where its folders lie and
// how its clusters link. loadTable must come first: it sets the cluster limit that the bounds
// checks here rest on, and it loads the FAT before the bitmap because finding the bitmap follows
// the root's chain. Later calls read that shared table, judging links by the FAT and free clusters
// by the bitmap. Folder places come out either as a chain to follow or as an extent of consecutive
// clusters.
constexpr std::size_t kLoadStepBytes = std::size_t{4} << 20;
// The allocation bitmap's record: its first cluster and its length.
constexpr std::size_t kBitmapFlagsOffset = 1;
constexpr std::size_t kBitmapFirstClusterOffset = 20;  // u32
constexpr std::size_t kBitmapLengthOffset = 24;        // u64

// Reads `bytes` from `position` in steps, each grown only as it is read;
// what the image does not give stays out. Says whether a read failed.
bool readInSteps(ImageSource& source, std::int64_t position, std::uint64_t bytes, std::vector<std::uint8_t>& into,
                 bool& cutShort)
{
    bool failed = false;
    for (std::uint64_t done = 0; done < bytes;) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kLoadStepBytes, bytes - done));
        const std::size_t before = into.size();
        // Growing one step at a time keeps a length field that claims far more than the image
        // holds from costing more than one 4 MiB step of extra memory. A 10 MiB table is read as
        // 4, 4 and 2.
        into.resize(before + step);
        const ImageRead got = source.readAt(position + static_cast<std::int64_t>(done), std::span(into).subspan(before));
        if (got.failed()) {
            failed = true;
            // A failed step keeps its full size, zeros standing for what was not read, so that
            // later bytes stay at their own offsets and the loop can go on.
            std::fill(into.begin() + static_cast<std::ptrdiff_t>(before + got.bytes), into.end(), std::uint8_t{0});
        } else if (got.bytes < step) {
            // A short read that did not fail is taken as the image's end: the unread tail is cut
            // off, not zeroed, and nothing further is tried.
            into.resize(before + got.bytes);
            cutShort = true;
            break;
        }
        done += step;
    }
    return failed;
}

class ExfatLinks final : public ClusterLinks {
public:
    explicit ExfatLinks(const ExfatTable& table) : table_(table) {}
    std::int32_t linkLimit() const override { return table_.clusterLimit; }
    std::int32_t dataLimit() const override { return table_.clusterLimit; }
    std::int32_t entriesGiven() const override
    {
        return static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(table_.clusterLimit), table_.fat.size() / 4));
    }
    std::int32_t next(std::int32_t cluster) const override
    {
        const std::uint32_t link = exfatNext(table_, cluster);
        // Bad and end marks both become -1. Other links are capped, since 0x80000000 cast straight
        // to a signed number would turn negative and pass for an end.
        return link >= kExfatBadMark ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(link, 0x7FFFFFFF));
    }
    bool inUse(std::int32_t cluster) const override
    {
        const std::uint32_t link = exfatNext(table_, cluster);
        // This asks the FAT while isFree asks the bitmap, so the two are not opposites: a cluster
        // with entry 0 that the bitmap marks used is neither.
        return link != 0 && link != kExfatBadMark;
    }
    bool isFree(std::int32_t cluster) const override { return !exfatClusterInUse(table_, cluster); }
    bool dataOutsideChains() const override { return true; }
    bool beginsAFolder(std::span<const std::uint8_t> start) const override
    {
        // Two records are needed because a file record counts only with a stream extension right
        // behind it; a label or bitmap record, as a root may begin with, is enough alone.
        if (start.size() < 2 * kExfatRecordBytes) {
            return false;
        }
        const std::uint8_t type = start[0];
        return (type == kTypeFile && start[kExfatRecordBytes] == kTypeStreamExtension) || type == kTypeVolumeLabel ||
               type == kTypeAllocationBitmap;
    }

private:
    // Held by reference, so this object must not outlive the volume, and a later loadTable changes
    // what it reports.
    const ExfatTable& table_;
};

}  // namespace

ClusterGeometry ExfatVolume::clusters() const
{
    return {geometry.heapPosition, geometry.bytesPerCluster, geometry.clusterCount, table.clusterLimit};
}

StreamLayout ExfatVolume::streamLayout() const
{
    return {geometry.heapPosition, geometry.fatPosition, geometry.heapPosition, geometry.bytesPerCluster,
            static_cast<std::int32_t>(geometry.rootCluster)};
}

std::unique_ptr<const ClusterLinks> ExfatVolume::clusterLinks() const
{
    return std::make_unique<ExfatLinks>(table);
}

namespace {

// Loads the bitmap that `record`, an allocation bitmap's, places, where it
// covers the volume; else the bitmap stays unknown and nothing reads free.
void loadBitmapOf(ExfatVolume& volume, std::span<const std::uint8_t> record)
{
    const std::uint32_t first = readU32(record, kBitmapFirstClusterOffset);
    // One bit a cluster, rounded up to whole bytes: 1,001 clusters need 126. A longer recorded
    // length is trimmed to this, a shorter one refused.
    const std::uint64_t wanted = (std::uint64_t{volume.geometry.clusterCount} + 7) / 8;
    const std::uint64_t length = std::min(readU64(record, kBitmapLengthOffset), wanted);
    if (!isExfatCluster(volume.table, first) || length < wanted) {
        return;
    }
    bool cutShort = false;
    readInSteps(volume.source, volume.clusterPosition(static_cast<std::int32_t>(first)), length, volume.table.bitmap,
                cutShort);
    volume.table.bitmapFound = volume.table.bitmap.size() == length;
}

// The allocation bitmap, as the root's first bitmap record places it. The
// root is read a cluster at a time and no further than that record (in
// its first cluster on every volume a formatter makes): through a pipe,
// whatever is read before the table's phase ends stays in memory.
void loadBitmap(ExfatVolume& volume)
{
    ClusterSet visited(volume.table.clusterLimit);
    const auto clusterBytes = static_cast<std::size_t>(volume.geometry.bytesPerCluster);
    // The link step yields 0 at a chain's end, which is no data cluster and so ends the loop;
    // `visited` stops a chain that loops back.
    for (auto cluster = static_cast<std::int32_t>(volume.geometry.rootCluster);
         isExfatCluster(volume.table, cluster) && !visited.test(cluster);
         cluster = exfatLinkAfter(volume.table, cluster, visited).next) {
        visited.set(cluster);
        std::vector<std::uint8_t> records(clusterBytes);
        const ImageRead got = volume.source.readAt(volume.clusterPosition(cluster), records);
        records.resize(got.bytes / kExfatRecordBytes * kExfatRecordBytes);
        for (std::size_t at = 0; at < records.size(); at += kExfatRecordBytes) {
            const auto record = std::span(records).subspan(at, kExfatRecordBytes);
            if (record[0] == kTypeEndOfDirectory) {
                return;
            }
            // Bit 0 of the flags is clear for the first bitmap; a record with it set is passed
            // over.
            if (record[0] == kTypeAllocationBitmap && (record[kBitmapFlagsOffset] & 1) == 0) {
                loadBitmapOf(volume, record);
                return;
            }
        }
        if (got.bytes < clusterBytes) {
            return;
        }
    }
}

}  // namespace

std::vector<Loss> ExfatVolume::loadTable()
{
    table = {};
    // Numbering starts at 2, so 1,000 clusters run from 2 to 1,001 and the limit is 1,002.
    table.clusterLimit = static_cast<std::int32_t>(std::uint64_t{geometry.clusterCount} + 2);
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{geometry.fatLength} * static_cast<std::uint64_t>(geometry.bytesPerSector),
                                                        std::uint64_t{geometry.clusterCount + 2} * 4);
    bool cutShort = false;
    bool failed = false;
    // A table read as needed has had no read to fail yet, so only its being cut short can be
    // reported here.
    if (readTableAsNeeded(source, static_cast<std::int64_t>(bytes))) {
        table.fatBlocks = std::make_shared<TableBlocks>(source, geometry.fatPosition, static_cast<std::int64_t>(bytes));
        cutShort = source.bytesThere(geometry.fatPosition, bytes) < bytes;
    } else {
        failed = readInSteps(source, geometry.fatPosition, bytes, table.fat, cutShort);
    }
    std::vector<Loss> losses;
    if (failed) {
        losses.push_back(Loss::of(Loss::Kind::tableUnreadable));
    }
    if (cutShort) {
        losses.push_back(Loss::of(Loss::Kind::tableCutShort));
    }
    // A bitmap that cannot be found adds no loss; it shows only in `bitmapFound` staying false.
    loadBitmap(*this);
    return losses;
}

FolderWay ExfatVolume::rootWay()
{
    const auto first = static_cast<std::int32_t>(geometry.rootCluster);
    // A root cluster above 0x7FFFFFFF turns negative in the cast and is refused here too.
    if (!isExfatCluster(table, first)) {
        return {Loss::Kind::folderNoFirstCluster, false, {}};
    }
    return {std::nullopt, false, {FolderPlace::Kind::chain, first, {}, 0}};
}

FolderWay ExfatVolume::wayInto(const VolumeEntry& entry, std::vector<std::int32_t>&)
{
    if (entry.deleted) {
        // A deleted folder lies where its clusters are still free: its extent,
        // or as many consecutive free clusters as its size takes.
        if (entry.firstCluster < 2) {
            return {Loss::Kind::deletedFolderNoFirstCluster, false, {}};
        }
        if (!isExfatCluster(table, entry.firstCluster)) {
            return {Loss::Kind::deletedFolderPastTheEnd, false, {}};
        }
        // Without a bitmap every cluster counts as in use, so each deleted folder that gets this
        // far is refused.
        if (exfatClusterInUse(table, entry.firstCluster)) {
            return {Loss::Kind::deletedFolderInUse, false, {}};
        }
        const auto clusterBytes = static_cast<std::uint64_t>(geometry.bytesPerCluster);
        // The larger of the two counts is tried: with no extent, 100,000 bytes in clusters of
        // 32,768 take 4.
        std::int64_t clusters = std::max<std::int64_t>(
            entry.extentClusters, static_cast<std::int64_t>((entry.size + clusterBytes - 1) / clusterBytes));
        for (std::int64_t i = 1; i < clusters; ++i) {
            const std::int64_t cluster = entry.firstCluster + i;
            if (!isExfatCluster(table, cluster) || exfatClusterInUse(table, static_cast<std::int32_t>(cluster))) {
                // The run stops before the first cluster that is used or outside the volume: from
                // cluster 10, with 12 in use, 2 remain.
                clusters = i;
                break;
            }
        }
        // A size of 0 with no extent would give no clusters; the first, already found free, is
        // still read.
        return {std::nullopt, false, {FolderPlace::Kind::extent, entry.firstCluster, {}, std::max<std::int64_t>(clusters, 1)}};
    }
    if (!isExfatCluster(table, entry.firstCluster)) {
        return {Loss::Kind::folderNoFirstCluster, false, {}};
    }
    // An extent's clusters lie in a row and need no FAT; without one the folder is followed by its
    // chain, whose length the FAT gives, hence the count of 0.
    if (entry.extentClusters > 0) {
        return {std::nullopt, false, {FolderPlace::Kind::extent, entry.firstCluster, {}, entry.extentClusters}};
    }
    return {std::nullopt, false, {FolderPlace::Kind::chain, entry.firstCluster, {}, 0}};
}

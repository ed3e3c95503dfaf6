// Deleted entries' data, found in free clusters, and deleted folders' first clusters.
#include "volume/fat/deleted_entries.h"

#include <algorithm>
#include <array>
#include <span>

#include "volume/fat/cleared_high_half.h"
#include "volume/fat/directory_slots.h"
#include "volume/fat/fat_table.h"

namespace {

// The file's data from consecutive free clusters from `first` on.
EntryData deletedDataFrom(FatState& state, const DirectoryEntry& entry, std::int32_t first)
{
    EntryData data;
    data.first = first;
    data.cluster = first;
    if (first < 2) {
        data.stop = EntryData::Stop::noFirstCluster;
        return data;
    }
    if (isPastTheVolume(state, first)) {
        data.stop = EntryData::Stop::firstPastTheEnd;
        return data;
    }
    if (!isFreeCluster(state.fatTable, first)) {
        data.stop = EntryData::Stop::firstInUse;
        return data;
    }
    const auto clusterBytes = static_cast<std::uint64_t>(state.geometry.bytesPerCluster);
    std::int32_t cluster = first;
    // The run's bounds come from the table alone; where the image ends
    // inside it is asked once, for the whole run, below.
    while (data.bytes < entry.fileSize) {
        if (cluster >= state.fatTable.firstReserved) {
            data.stop = EntryData::Stop::pastTheEnd;
            break;
        }
        if (cluster != first && !isFreeCluster(state.fatTable, cluster)) {
            data.stop = EntryData::Stop::inUse;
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
        data.stop = EntryData::Stop::pastTheEnd;
        data.cluster = first + static_cast<std::int32_t>(there / clusterBytes);
    }
    data.runs.push_back({first, static_cast<std::int64_t>((data.bytes + clusterBytes - 1) / clusterBytes), data.bytes});
    return data;
}

// Whether the file's bytes at `data` start as `format` says a file of its kind does.
bool startsAs(FatState& state, const PromisedFormat& format, const EntryData& data)
{
    std::array<std::uint8_t, kSignatureBytes> first{};
    const std::size_t wanted = std::min<std::size_t>(format.bytesNeeded, data.bytes);
    const ImageRead read = state.source.readAt(clusterPosition(state.geometry, data.runs.front().first), std::span(first).first(wanted));
    return format.startsLikeIt(std::span(first).first(read.bytes));
}

// Whether the file's last bytes, at its size, are those a whole file of the format ends in.
bool endsAs(FatState& state, const PromisedFormat& format, const EntryData& data)
{
    std::array<std::uint8_t, kSignatureBytes> last{};
    const std::size_t length = std::min(format.end.size(), last.size());
    if (length == 0 || data.bytes < length) {
        return false;
    }
    const std::int64_t at = clusterPosition(state.geometry, data.runs.front().first) + static_cast<std::int64_t>(data.bytes - length);
    const ImageRead read = state.source.readAt(at, std::span(last).first(length));
    return endsAsAWholeFile(format, std::span(last).first(read.bytes));
}

// The places of `among` that `test` holds for.
template <typename Test>
std::vector<EntryData> placesWhere(std::vector<EntryData>& among, Test test)
{
    std::vector<EntryData> kept;
    for (EntryData& data : among) {
        if (test(data)) {
            kept.push_back(std::move(data));
        }
    }
    return kept;
}

// Of the places a file whose entry lost its high half may have had, the one
// whose clusters are all free, or of several the one that starts as its
// extension promises, or of several that start so the one that also ends
// as a whole file of its format does; no bytes of a place chosen by luck.
EntryData placedEntryData(FatState& state, const DirectoryEntry& entry,
                              const std::vector<std::int32_t>& candidates)
{
    std::vector<EntryData> fitting;
    for (const std::int32_t candidate : candidates) {
        EntryData data = deletedDataFrom(state, entry, candidate);
        if (data.stop == EntryData::Stop::none) {
            fitting.push_back(std::move(data));
        }
    }
    const auto taken = [](EntryData& data, PlaceGuess guess) {
        data.guess = guess;
        return std::move(data);
    };
    if (fitting.size() == 1) {
        return taken(fitting.front(), {{}, false, 1});
    }
    std::size_t places = fitting.size();
    if (const auto format = promisedFormat(entry.nameBytes); format && places > 1) {
        std::vector<EntryData> starting =
            placesWhere(fitting, [&](const EntryData& d) { return startsAs(state, *format, d); });
        if (starting.size() == 1) {
            return taken(starting.front(), {format->name, false, 1});
        }
        std::vector<EntryData> whole =
            placesWhere(starting, [&](const EntryData& d) { return endsAs(state, *format, d); });
        if (whole.size() == 1) {
            return taken(whole.front(), {format->name, true, 1});
        }
        places = whole.size() > 1 ? whole.size() : starting.empty() ? places : starting.size();
    }
    EntryData unplaced;
    unplaced.stop = EntryData::Stop::unplaced;
    unplaced.guess = PlaceGuess{{}, false, places};
    return unplaced;
}

}  // namespace

EntryData deletedData(FatState& state, const DirectoryEntry& entry)
{
    if (entry.fileSize == 0) {
        EntryData data;
        data.first = entry.firstCluster;
        data.cluster = entry.firstCluster;
        return data;
    }
    if (const auto candidates = firstClusterCandidates(state.fatTable, entry); !candidates.empty()) {
        return placedEntryData(state, entry, candidates);
    }
    return deletedDataFrom(state, entry, entry.firstCluster);
}

DeletedFolderStart deletedFolderStart(FatState& state, std::int32_t firstCluster)
{
    if (firstCluster < 2) {
        return DeletedFolderStart::noFirstCluster;
    }
    if (isPastTheVolume(state, firstCluster)) {
        return DeletedFolderStart::pastTheEnd;
    }
    if (!isFreeCluster(state.fatTable, firstCluster)) {
        return DeletedFolderStart::inUse;
    }
    return beginsAsAFolder(state, firstCluster) ? DeletedFolderStart::folder : DeletedFolderStart::noFolder;
}

std::int32_t deletedFolderCluster(FatState& state, const DirectoryEntry& entry)
{
    std::optional<std::int32_t> found;
    for (const std::int32_t candidate : firstClusterCandidates(state.fatTable, entry)) {
        if (!isFreeDataCluster(state, candidate) || !holdsItsOwnDotEntries(state, candidate)) {
            continue;
        }
        if (found) {
            return entry.firstCluster;  // two places hold it: none is chosen
        }
        found = candidate;
    }
    return found.value_or(entry.firstCluster);
}

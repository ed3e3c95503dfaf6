// A file or folder of a volume as every format yields it: a name already
// formed, a size, a time and the clusters that hold its data. The walk and
// everything that reads it see entries only in this form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// When an entry was last written, as its format stores it: a wall-clock
// time with no zone (FAT's), read in the local zone of the run, or an
// instant in UTC. Unknown where the stored fields hold no valid time.
struct EntryTime {
    enum class Clock { local, utc };
    bool known = false;
    Clock clock = Clock::local;
    // Local: the wall-clock time counted in seconds from 1970-01-01 00:00
    // as though it were UTC. UTC: seconds since the epoch.
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// Consecutive clusters that hold part of an entry's data: `bytes` of them,
// the last cluster cut to the entry's size.
struct ClusterRun {
    std::int32_t first = 0;
    std::int64_t clusters = 0;
    std::uint64_t bytes = 0;
};

// How a deleted file's first cluster was chosen where its entry lost part
// of it, among the places it may have had: the one place whose clusters
// are all free; or of several such the one that starts as its extension
// promises (`format`); or of several that start so, the one that also
// ends, at the file's size, as a whole file of its format does. Where none
// of these leaves exactly one, none is taken: `places` fit it, and the
// file is not written.
struct PlaceGuess {
    std::string_view format;  // empty: its free clusters alone chose it
    bool byItsEnd = false;    // its start and its end chose it
    std::size_t places = 0;
};

// An entry's data, in order, and why they stop short where they do: a
// live file's chain (its damage shows as runs short of its size), a
// deleted file's run of free clusters.
struct EntryData {
    enum class Stop { none, noFirstCluster, firstInUse, firstPastTheEnd, inUse, pastTheEnd, unplaced };
    std::vector<ClusterRun> runs;
    std::uint64_t bytes = 0;  // what the runs hold
    Stop stop = Stop::none;
    std::int32_t first = 0;    // the first cluster it was taken from
    std::int32_t cluster = 0;  // where it stopped
    std::optional<PlaceGuess> guess;  // where its entry lost part of its first cluster
    // Where the format says the bytes past the runs' were never written
    // (exFAT's valid data length): the file goes on with zeros to this size.
    std::uint64_t zerosTo = 0;
    // A deleted file whose chain its table still held, through free
    // clusters only and exactly as long as its size: read by that chain.
    bool byKeptChain = false;
};

// Whether nothing of a deleted file can be had (no first cluster, one in
// use or past the volume, no one place for it): it gets no file.
inline bool recoversNothing(const EntryData& data)
{
    return data.stop == EntryData::Stop::noFirstCluster || data.stop == EntryData::Stop::firstInUse ||
           data.stop == EntryData::Stop::firstPastTheEnd || data.stop == EntryData::Stop::unplaced;
}

// An entry's name numbered, from 2 on: the name its file takes where the
// folder has one of its own name already. Its format numbers it.
using NumberedName = std::function<std::string(unsigned copyNumber)>;

struct VolumeEntry {
    enum class Kind { file, folder };
    Kind kind = Kind::file;
    std::string name;       // its own name, as this run gives it: UTF-8, never "." or ".."
    // The name as the volume holds it, where that is longer than a file's
    // name may be and `name` is it cut to fit; empty otherwise.
    std::string uncutName;
    NumberedName numbered;  // the same, numbered
    bool deleted = false;   // a deleted entry, or one of a deleted folder
    std::uint64_t size = 0;
    EntryTime modified;
    std::int32_t firstCluster = 0;
    // Where the format keeps its data as consecutive clusters from the first
    // without a chain in its table (exFAT's "no FAT chain"): how many; 0
    // where the table chains them.
    std::int64_t extentClusters = 0;
    EntryData data;  // a file's; handed out with the file
    // Its records fail their format's checksum: it is read as it stands,
    // and that is said.
    bool recordsDamaged = false;
};

// The volume a run reads, in the terms every format shares, and the one
// interface through which the walk reads a format: where the clusters lie,
// the root, the way into each folder, and a folder's entries in the order
// the format stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "source/image_io.h"
#include "source/stream/cluster_links.h"
#include "volume/cluster_set.h"
#include "volume/entry.h"
#include "volume/losses.h"

// Where the data clusters lie: numbered from 2, from the data area on.
struct ClusterGeometry {
    std::int64_t dataPosition = 0;  // absolute, from the image's first byte
    std::int64_t bytesPerCluster = 0;
    std::int64_t clusterCount = 0;  // data clusters, as the volume counts them
    // Cluster numbers from 0 up to, not including, this have a place in a set.
    std::int32_t numberLimit = 0;

    std::int64_t positionOf(std::int32_t cluster) const
    {
        return dataPosition + std::int64_t{cluster - 2} * bytesPerCluster;
    }
};

// What tells a copy of this volume from any other file: the bytes that
// the search found it by, and where.
struct VolumeSignature {
    std::int64_t position = 0;
    std::span<const std::uint8_t> bytes;
};

// What a stream holds back for the phases before the data area, and the
// table it reads on the way: the format's metadata all lie before its data.
struct StreamLayout {
    std::int64_t metadataFrom = 0;  // where what the walk reads before the data area starts (a fixed root)
    std::int64_t tablePosition = 0;
    std::int64_t dataPosition = 0;
    std::int64_t bytesPerCluster = 0;
    std::int32_t rootCluster = 0;  // a root that is a cluster chain: a folder whatever its first bytes
};

// Where a folder's entries lie, as its format reads them.
struct FolderPlace {
    enum class Kind {
        root,        // the root's own area, where the format has one
        chain,       // a live folder's clusters as its table chains them; damage cuts it short
        lone,        // its first cluster alone: the table marks it free, so no chain goes on from it
        freeRun,     // a deleted folder: its first cluster and the free ones after it
        readBefore,  // exactly the clusters of an earlier reading, again
        extent,      // consecutive clusters from the first, as many as its size takes (exFAT's "no FAT chain")
    };
    Kind kind = Kind::root;
    std::int32_t firstCluster = 0;       // for chain, lone, freeRun and extent: a data cluster
    std::vector<std::int32_t> clusters;  // for readBefore
    std::int64_t extentClusters = 0;     // for extent
};

// How the walk goes into a folder, or why it cannot.
struct FolderWay {
    std::optional<Loss::Kind> refused;
    // A live folder whose first cluster the table marks free, though that
    // cluster is the folder's own: it is read alone, and that is said.
    bool firstMarkedFree = false;
    FolderPlace place;
};

enum class FolderRead { whole, cutShort };

// One reading of a folder's entries.
struct FolderReading {
    enum class Pass {
        names,    // its live entries, for their names alone: no data, nothing marked
        live,     // its live entries, with their data
        deleted,  // its deleted entries, with their data
    };
    Pass pass = Pass::live;
    bool root = false;            // the root: its own damage is said, and its end mark met
    bool ofDeletedFolder = false; // every entry is a deleted folder's
    bool recursive = false;       // folders will be entered: a deleted one's start is looked for
    bool longNames = false;       // entries are named by their long names, where the format has short ones too
    // Every cluster read as a folder's: a reading marks those it reads (but
    // the names pass) and ends a chain where it meets one marked already.
    ClusterSet* readAsFolder = nullptr;
    std::vector<std::int32_t>* clustersRead = nullptr;  // adds each one read, where given
};

// What a reading meets, in the order the format stores it.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual void entry(VolumeEntry& entry) = 0;
    // Damage met as the folder is read: of the root's own area, or of a
    // table read as it is needed.
    virtual void lost(const Loss& loss) = 0;
};

struct FolderVisit {
    FolderRead read = FolderRead::whole;
    bool endMet = false;  // the reading met the folder's end mark
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual ImageSource& image() = 0;
    virtual ClusterGeometry clusters() const = 0;
    virtual VolumeSignature signature() const = 0;

    // The allocation table read in; what of it could not be read.
    virtual std::vector<Loss> loadTable() = 0;
    virtual StreamLayout streamLayout() const = 0;
    // The table as a stream asks it; it lives as long as the volume.
    virtual std::unique_ptr<const ClusterLinks> clusterLinks() const = 0;

    virtual FolderWay rootWay() = 0;
    // The way into the folder `entry`; adds to `judged` the clusters whose
    // slots it read to judge it, which every later walk reads again.
    virtual FolderWay wayInto(const VolumeEntry& entry, std::vector<std::int32_t>& judged) = 0;
    virtual FolderVisit visitFolder(const FolderPlace& place, const FolderReading& reading, EntrySink& sink) = 0;
};

// How many bytes of `runs` lie inside the image: what an extraction would
// write, were every read to succeed. A stream is read as far as it takes to know.
std::uint64_t reachableBytes(Volume& volume, const std::vector<ClusterRun>& runs);

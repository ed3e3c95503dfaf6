// Where each data cluster of a stream goes as it arrives, once the table is
// loaded: into the file of its chain (the output file itself once the walk
// has named it, an unnamed home until then), a folder's clusters into
// memory, with -u a free cluster into the home of its run of free clusters,
// and anything else nowhere but a window of the last few in memory. The
// walk and the copies then read a cluster from where it went.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "source/stream/chain_map.h"
#include "source/stream/cluster_homes.h"
#include "source/stream/cluster_links.h"
#include "source/fd_io.h"

#include <sys/types.h>

struct PlacementOptions {
    std::int64_t dataPosition = 0;
    std::int64_t bytesPerCluster = 0;
    std::int32_t rootCluster = 0;  // a root that is a chain (FAT32's): a folder whatever its first bytes
    bool undelete = false;         // free clusters too: deleted files lie in them
    int outputFolder = -1;         // where homes are made; -1 for a listing, which keeps no file data
    // Every folder is walked: a cluster in use that no chain holds may be
    // any file's, and waits on disk for its entry where the table says
    // files lie outside chains.
    bool recursive = false;
};

class ClusterPlacement {
public:
    ClusterPlacement(std::unique_ptr<const ClusterLinks> table, const PlacementOptions& options);

    // Bytes that arrived, at image position `at` (in the data area): whole
    // clusters, or the start of one where the stream ends.
    void arrive(std::int64_t at, std::span<const std::uint8_t> bytes);

    // The bytes that went somewhere, from `position` on: fewer than asked
    // where they went nowhere (or have not arrived), and the error of the
    // write that did not put them.
    ImageRead read(std::int64_t position, std::span<std::uint8_t> into);
    // Appends `count` bytes from `position` to `fd`: a write error is the
    // home's or the file's own. Where `fd` is the adopted file and the
    // bytes lie in it at its offset already, the offset just moves past them.
    ImageCopy copyTo(std::int64_t position, std::uint64_t count, int fd);

    // A copy into `fd` is about to read on through the image positions from
    // `from` to `to`: whatever of them arrives in no chain (a live entry
    // whose first cluster the table marks free; a file of a format that
    // keeps consecutive clusters without a chain) goes straight into `fd`,
    // at the place the copy puts it, or else to a home for it, not to the
    // few kept in memory. `fd` -1: no copy.
    void claim(std::int64_t from, std::int64_t to, int fd = -1);

    // From now on only the chains that hold one of `firstClusters` are
    // placed (besides the folders' and the root's): a walk of the root alone
    // names no other.
    void placeOnlyChainsOf(const std::vector<std::int32_t>& firstClusters);

    // Links the home of the chain that `firstCluster` heads into `folder`
    // as `name`, for the walk's entry whose data are that chain: its clusters
    // then go straight into the output file. Returns a descriptor of the
    // file for the writer, or -1 where the chain has no home of its own to
    // give (another entry took it; the cluster heads no chain), or the link failed.
    int adopt(std::int32_t firstCluster, int folder, const std::string& name, FileIdentity& identity);
    // The adopted file `fd` was written to `size`: what its home holds past
    // it goes once the home lets go of the file.
    void fileDone(int fd, std::int64_t size);

private:
    enum class Where { undecided, memory, home, nowhere };
    struct ChainHome {
        Where where = Where::undecided;
        int home = -1;
    };
    struct FreeRun {
        std::int32_t clusters = 0;
        int home = -1;
    };
    // Where a cluster's bytes are: memory, a home at an offset, or nowhere.
    struct Spot {
        const std::vector<std::uint8_t>* memory = nullptr;
        int home = -1;
        std::int64_t offset = 0;
    };

    void placeCluster(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes);
    void placeInChain(const ChainPlace& place, std::int32_t cluster, std::int64_t within,
                      std::span<const std::uint8_t> bytes, bool ofTheRoot);
    void decide(ChainHome& chain, std::int32_t index, bool folder);
    void placeFree(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes);
    void keepInMemory(std::int32_t cluster, std::span<const std::uint8_t> bytes);
    void keepRecent(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes);
    void trimRecent();
    Spot spotOf(std::int32_t cluster, std::int64_t within) const;
    bool isClaimed(std::int32_t cluster, std::int64_t within, std::size_t bytes) const;
    template <class Take>
    std::uint64_t throughSpots(std::int64_t position, std::uint64_t count, const Take& take) const;

    std::unique_ptr<const ClusterLinks> links_;
    const ClusterLinks& table_;
    PlacementOptions options_;
    ChainMap chains_;
    std::vector<ChainHome> chainHomes_;
    std::vector<bool> namedChains_;  // where only some chains are placed: which
    std::unordered_set<std::int32_t> rootChain_;  // a chained root's clusters, which the walk always reads
    std::unique_ptr<ClusterHomes> homes_;  // none for a listing
    std::unordered_map<std::int32_t, std::vector<std::uint8_t>> memory_;  // folders' clusters
    std::deque<std::int32_t> recent_;  // the last clusters that went nowhere else, oldest first
    std::int64_t recentBytes_ = 0;
    std::map<std::int32_t, FreeRun> freeRuns_;  // by first cluster
    std::int32_t lastFree_ = -1;
    std::int64_t arrivedTo_ = 0;  // the image position past the last byte that arrived
    std::int64_t claimedFrom_ = 0;
    std::int64_t claimedTo_ = 0;
    // What of a claim went straight into the copy's file: the image
    // positions from `directFrom_` to `directTo_`, at `directOffset_` on in `directFd_`.
    bool placeDirect(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes);
    ImageCopy copyDirect(std::int64_t position, std::uint64_t count, int fd);
    int claimFd_ = -1;
    off_t claimOffset_ = 0;
    int directFd_ = -1;
    std::int64_t directFrom_ = 0;
    std::int64_t directTo_ = 0;
    off_t directOffset_ = 0;
    std::int64_t directWritten_ = 0;  // from directFrom_ on, before any error
    int directError_ = 0;
    bool loneFolder_ = false;  // the cluster arriving, in no chain, begins as a folder
    int adoptedFd_ = -1;
    int adoptedHome_ = -1;
};

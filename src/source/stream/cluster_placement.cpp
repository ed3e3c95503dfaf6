// Placing a stream's data clusters as they arrive, and reading them back.
#include "source/stream/cluster_placement.h"

#include <unistd.h>

#include <algorithm>

#include <utility>

namespace {

constexpr std::int64_t kRecentBytes = 8 << 20;

bool allZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

ClusterPlacement::ClusterPlacement(std::unique_ptr<const ClusterLinks> links, const PlacementOptions& options)
    : links_(std::move(links)), table_(*links_), options_(options), chains_(table_)
{
    const ClusterLinks& table = table_;
    chainHomes_.resize(static_cast<std::size_t>(chains_.chains()));
    // The root's chain as the walk follows it, wherever it lies in the map:
    // on a damaged table it may run into another chain, or start inside one.
    for (std::int32_t cluster = options.rootCluster; table.isLink(cluster) && rootChain_.count(cluster) == 0;
         cluster = table.next(cluster)) {
        rootChain_.insert(cluster);
    }
    if (options.outputFolder != -1) {
        homes_ = std::make_unique<ClusterHomes>(options.outputFolder);
    }
}

void ClusterPlacement::arrive(std::int64_t at, std::span<const std::uint8_t> bytes)
{
    arrivedTo_ = at + static_cast<std::int64_t>(bytes.size());
    const std::int64_t size = options_.bytesPerCluster;
    while (!bytes.empty()) {
        const std::int64_t from = at - options_.dataPosition;
        const auto cluster = static_cast<std::int32_t>(std::min<std::int64_t>(2 + from / size, table_.dataLimit()));
        const std::int64_t within = from % size;
        const auto piece = bytes.first(static_cast<std::size_t>(std::min<std::int64_t>(size - within, static_cast<std::int64_t>(bytes.size()))));
        if (cluster < table_.dataLimit()) {
            placeCluster(cluster, within, piece);
        }
        at += static_cast<std::int64_t>(piece.size());
        bytes = bytes.subspan(piece.size());
    }
}

void ClusterPlacement::placeCluster(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes)
{
    // The root's clusters are the walk's first read: in memory, whatever
    // their chain (a file's too, on a damaged table, which then has them twice).
    const bool ofTheRoot = rootChain_.count(cluster) != 0;
    if (ofTheRoot) {
        keepInMemory(cluster, bytes);
    }
    if (const ChainPlace place = chains_.placeOf(cluster); place.chain >= 0) {
        placeInChain(place, cluster, within, bytes, ofTheRoot);
        return;
    }
    if (homes_ && isClaimed(cluster, within, bytes.size()) && placeDirect(cluster, within, bytes)) {
        return;
    }
    if (homes_ && ((options_.undelete && table_.isFree(cluster)) || isClaimed(cluster, within, bytes.size()))) {
        placeFree(cluster, within, bytes);
        return;
    }
    // In no chain, and no deleted file is to be made: only a folder whose
    // first cluster the table marks free still reads it, as one cluster.
    if (within == 0) {
        loneFolder_ = !ofTheRoot && table_.beginsAFolder(bytes);
    }
    if (homes_ && options_.recursive && table_.dataOutsideChains() && !loneFolder_ && !ofTheRoot &&
        !table_.isFree(cluster)) {
        // A file's, of consecutive clusters: the walk has not named it yet.
        placeFree(cluster, within, bytes);
        return;
    }
    if (ofTheRoot) {
        return;
    }
    if (loneFolder_) {
        keepInMemory(cluster, bytes);
    } else {
        keepRecent(cluster, within, bytes);
    }
}

// A live entry may still name a cluster that no chain holds (its first
// cluster, where the table lost its entry), and the stream's steps, the
// search's most of all, bring clusters before the walk reads the entries
// that name them: the last ones are kept a while, within a bound.
void ClusterPlacement::keepRecent(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes)
{
    if (within == 0) {
        recent_.push_back(cluster);
    }
    keepInMemory(cluster, bytes);
    recentBytes_ += static_cast<std::int64_t>(bytes.size());
    trimRecent();
}

void ClusterPlacement::trimRecent()
{
    while (recentBytes_ > kRecentBytes && recent_.size() > 1) {
        if (const auto oldest = memory_.find(recent_.front()); oldest != memory_.end()) {
            recentBytes_ -= static_cast<std::int64_t>(oldest->second.size());
            memory_.erase(oldest);
        }
        recent_.pop_front();
    }
}

bool ClusterPlacement::isClaimed(std::int32_t cluster, std::int64_t within, std::size_t bytes) const
{
    const std::int64_t at = options_.dataPosition + std::int64_t{cluster - 2} * options_.bytesPerCluster + within;
    return at < claimedTo_ && at + static_cast<std::int64_t>(bytes) > claimedFrom_;
}

void ClusterPlacement::keepInMemory(std::int32_t cluster, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t>& kept = memory_[cluster];
    kept.insert(kept.end(), bytes.begin(), bytes.end());
}

void ClusterPlacement::placeInChain(const ChainPlace& place, std::int32_t cluster, std::int64_t within,
                                    std::span<const std::uint8_t> bytes, bool ofTheRoot)
{
    ChainHome& chain = chainHomes_[static_cast<std::size_t>(place.chain)];
    const bool isHead = place.index == 0 && within == 0;
    if (chain.where == Where::undecided) {
        decide(chain, place.chain, isHead && (cluster == options_.rootCluster || table_.beginsAFolder(bytes)));
    } else if (chain.where == Where::nowhere && isHead && table_.beginsAFolder(bytes)) {
        // A listing's folder whose first cluster came after others of it:
        // those stay a while, as all that went nowhere do, the rest for good.
        chain.where = Where::memory;
    }
    if (chain.where == Where::home) {
        homes_->put(chain.home, place.index * options_.bytesPerCluster + within, bytes);
    } else if (ofTheRoot) {
        return;
    } else if (chain.where == Where::memory) {
        keepInMemory(cluster, bytes);
    } else {
        // No entry is to read it as a file's, but one may still as a
        // folder's that does not begin as one: kept a while.
        keepRecent(cluster, within, bytes);
    }
}

// A chain's place is chosen by the first of its clusters to arrive. A
// folder (its first cluster begins as a folder's does, or is a chained root)
// is read from memory; every other chain is a file's, or may be.
void ClusterPlacement::decide(ChainHome& chain, std::int32_t index, bool folder)
{
    if (folder) {
        chain.where = Where::memory;
    } else if (!namedChains_.empty() && !namedChains_[static_cast<std::size_t>(index)]) {
        chain.where = Where::nowhere;
    } else if (homes_) {
        chain.where = Where::home;
        chain.home = homes_->add();
    } else {
        chain.where = Where::nowhere;
    }
}

// Free clusters in a row share a home, at their distance from the run's
// first; a cluster of zeros is a hole there, which costs no disk.
void ClusterPlacement::placeFree(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes)
{
    if (within == 0 && cluster != lastFree_ + 1) {
        freeRuns_[cluster] = {0, homes_->add()};
    }
    if (within == 0) {
        lastFree_ = cluster;
        std::prev(freeRuns_.end())->second.clusters += 1;
    }
    const auto& [first, run] = *std::prev(freeRuns_.end());
    const std::int64_t offset = std::int64_t{cluster - first} * options_.bytesPerCluster + within;
    if (!allZero(bytes)) {
        homes_->put(run.home, offset, bytes);
    }
}

ClusterPlacement::Spot ClusterPlacement::spotOf(std::int32_t cluster, std::int64_t within) const
{
    if (auto kept = memory_.find(cluster); kept != memory_.end()) {
        return {&kept->second, -1, within};
    }
    if (const ChainPlace place = chains_.placeOf(cluster); place.chain >= 0) {
        const ChainHome& chain = chainHomes_[static_cast<std::size_t>(place.chain)];
        if (chain.where == Where::home) {
            return {nullptr, chain.home, place.index * options_.bytesPerCluster + within};
        }
        return {};
    }
    auto run = freeRuns_.upper_bound(cluster);
    if (run == freeRuns_.begin()) {
        return {};
    }
    run = std::prev(run);
    if (cluster >= run->first + run->second.clusters) {
        return {};
    }
    return {nullptr, run->second.home, std::int64_t{cluster - run->first} * options_.bytesPerCluster + within};
}

// Goes through the clusters of `count` bytes from `position`, handing
// `take` each piece's spot, its offset in the cluster, how far in it lies
// and its length; `take` returns how many bytes of it it took, and a piece
// taken short ends the walk. Returns the bytes taken.
template <class Take>
std::uint64_t ClusterPlacement::throughSpots(std::int64_t position, std::uint64_t count, const Take& take) const
{
    const std::int64_t size = options_.bytesPerCluster;
    std::uint64_t done = 0;
    while (done < count) {
        const std::int64_t from = position + static_cast<std::int64_t>(done) - options_.dataPosition;
        if (from < 0 || 2 + from / size >= table_.dataLimit()) {
            break;
        }
        const auto cluster = static_cast<std::int32_t>(2 + from / size);
        const std::int64_t within = from % size;
        const std::int64_t at = options_.dataPosition + from;
        const std::uint64_t want = std::min({static_cast<std::uint64_t>(size - within), count - done,
                                             static_cast<std::uint64_t>(std::max<std::int64_t>(arrivedTo_ - at, 0))});
        if (want == 0) {
            break;
        }
        const std::uint64_t took = take(spotOf(cluster, within), within, done, want);
        done += took;
        if (took < want) {
            break;
        }
    }
    return done;
}

namespace {

// How many of `want` bytes from `within` a cluster kept in memory holds.
std::size_t heldInMemory(const std::vector<std::uint8_t>& kept, std::int64_t within, std::uint64_t want)
{
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(kept.size()) - within, 0, static_cast<std::int64_t>(want)));
}

}  // namespace

ImageRead ClusterPlacement::read(std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    result.bytes = throughSpots(position, into.size(), [&](const Spot& spot, std::int64_t within, std::uint64_t done,
                                                           std::uint64_t want) -> std::uint64_t {
        const auto piece = into.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(want));
        ImageRead got;
        if (spot.memory != nullptr) {
            got.bytes = heldInMemory(*spot.memory, within, want);
            std::copy_n(spot.memory->begin() + within, got.bytes, piece.begin());
        } else if (spot.home >= 0) {
            got = homes_->get(spot.home, spot.offset, piece);
        }
        result.error = got.error;
        return got.bytes;
    });
    return result;
}

ImageCopy ClusterPlacement::copyTo(std::int64_t position, std::uint64_t count, int fd)
{
    if (fd >= 0 && fd == directFd_ && directTo_ > directFrom_) {
        // Before what went straight in, that part, and after it.
        const auto before = static_cast<std::uint64_t>(std::clamp<std::int64_t>(directFrom_ - position, 0, static_cast<std::int64_t>(count)));
        const int directFd = directFd_;
        directFd_ = -1;
        ImageCopy total = copyTo(position, before, fd);
        if (total.written < before || total.writeError != 0) {
            return total;
        }
        directFd_ = directFd;
        const ImageCopy direct = copyDirect(position + static_cast<std::int64_t>(before), count - before, fd);
        directFd_ = -1;
        total.written += direct.written;
        total.writeError = direct.writeError;
        const std::uint64_t done = total.written;
        if (direct.writeError == 0 && direct.written > 0 && done < count) {
            const ImageCopy after = copyTo(position + static_cast<std::int64_t>(done), count - done, fd);
            total.written += after.written;
            total.writeError = after.writeError;
        }
        return total;
    }
    ImageCopy result;
    result.written = throughSpots(position, count, [&](const Spot& spot, std::int64_t within, std::uint64_t,
                                                       std::uint64_t want) -> std::uint64_t {
        ImageCopy got;
        if (spot.home >= 0 && spot.home == adoptedHome_ && fd == adoptedFd_ &&
            ::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(spot.offset)) {
            // Already in its place in the output file.
            got = homes_->heldIn(spot.home, spot.offset, want);
            ::lseek(fd, static_cast<off_t>(got.written), SEEK_CUR);
        } else if (spot.home >= 0) {
            got = homes_->copyTo(spot.home, spot.offset, want, fd);
        } else if (spot.memory != nullptr) {
            const std::size_t held = heldInMemory(*spot.memory, within, want);
            got.writeError = writeAll(fd, std::span(*spot.memory).subspan(static_cast<std::size_t>(within), held));
            got.written = got.writeError == 0 ? held : 0;
        }
        result.writeError = got.writeError;
        return got.written;
    });
    return result;
}

void ClusterPlacement::placeOnlyChainsOf(const std::vector<std::int32_t>& firstClusters)
{
    namedChains_.assign(chainHomes_.size(), false);
    for (const std::int32_t cluster : firstClusters) {
        if (const ChainPlace place = chains_.placeOf(cluster); place.chain >= 0) {
            namedChains_[static_cast<std::size_t>(place.chain)] = true;
        }
    }
}

void ClusterPlacement::claim(std::int64_t from, std::int64_t to, int fd)
{
    claimedFrom_ = from;
    claimedTo_ = to;
    claimFd_ = fd;
    if (fd >= 0) {
        claimOffset_ = ::lseek(fd, 0, SEEK_CUR);
        directFd_ = -1;
        directFrom_ = directTo_ = 0;
        directWritten_ = 0;
        directError_ = 0;
    }
}

// A claimed cluster's bytes written at once where the copy would put them,
// where they go on from what went so before (or start a cluster): the
// copy then only moves past them, and nothing is written twice.
bool ClusterPlacement::placeDirect(std::int32_t cluster, std::int64_t within, std::span<const std::uint8_t> bytes)
{
    const std::int64_t at = options_.dataPosition + std::int64_t{cluster - 2} * options_.bytesPerCluster + within;
    // A copy starts on a cluster's start and may end inside one: what
    // follows its end in that cluster is slack, which no file holds.
    const auto size = std::min(static_cast<std::int64_t>(bytes.size()), claimedTo_ - at);
    const bool inside = at >= claimedFrom_ && size > 0;
    const bool follows = directFd_ < 0 ? within == 0 : directTo_ == at;
    if (claimFd_ < 0 || claimOffset_ < 0 || !inside || !follows) {
        return false;
    }
    bytes = bytes.first(static_cast<std::size_t>(size));
    if (directFd_ < 0) {
        directFd_ = claimFd_;
        directFrom_ = directTo_ = at;
        directOffset_ = claimOffset_ + static_cast<off_t>(at - claimedFrom_);
    }
    if (directError_ == 0) {
        const Written written = pwriteAll(directFd_, directOffset_ + (directTo_ - directFrom_), bytes);
        directError_ = written.error;
        directWritten_ += static_cast<std::int64_t>(written.bytes);
    }
    directTo_ = at + size;
    return true;
}

// The part of a copy that went straight into its file: passed over.
ImageCopy ClusterPlacement::copyDirect(std::int64_t position, std::uint64_t count, int fd)
{
    const std::int64_t wanted = std::min(directTo_, position + static_cast<std::int64_t>(count));
    const std::int64_t end = std::min(wanted, directFrom_ + directWritten_);
    const off_t offset = directOffset_ + static_cast<off_t>(position - directFrom_);
    if (end < position || ::lseek(fd, 0, SEEK_CUR) != offset) {
        return {0, directError_};
    }
    ::lseek(fd, static_cast<off_t>(end - position), SEEK_CUR);
    return {static_cast<std::uint64_t>(end - position), end < wanted ? directError_ : 0};
}

int ClusterPlacement::adopt(std::int32_t firstCluster, int folder, const std::string& name, FileIdentity& identity)
{
    if (!homes_ || firstCluster < 2) {
        return -1;
    }
    const ChainPlace place = chains_.placeOf(firstCluster);
    if (place.chain < 0 || place.index != 0) {
        return -1;
    }
    ChainHome& chain = chainHomes_[static_cast<std::size_t>(place.chain)];
    if (chain.where == Where::undecided) {
        chain.where = Where::home;
        chain.home = homes_->add();
    }
    if (chain.where != Where::home) {
        return -1;
    }
    const int fd = homes_->link(chain.home, folder, name, identity);
    if (fd >= 0) {
        adoptedFd_ = fd;
        adoptedHome_ = chain.home;
    }
    return fd;
}

void ClusterPlacement::fileDone(int fd, std::int64_t size)
{
    if (fd >= 0 && fd == adoptedFd_) {
        homes_->fileDone(adoptedHome_, fd, size);
        adoptedFd_ = -1;
        adoptedHome_ = -1;
    }
}

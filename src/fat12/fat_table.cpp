// Loading the allocation table and decoding its packed 12-bit entries.
#include "fat12/fat_table.h"

#include <algorithm>
#include <span>

#include "fat12/little_endian.h"

namespace {

// After a failed read the table is read again in pieces of this size, so that
// one bad sector costs only the entries that lie in it.
constexpr std::size_t kRetryPieceBytes = 512;

struct TableRead {
    bool unreadable = false;  // a read error took some of it
    bool cutShort = false;    // the image ends inside it
};

// Reads the table's bytes piece by piece; a piece that fails keeps the bytes
// that arrived before the failure, and the rest of it stays zero (free).
TableRead readTableInPieces(ImageState& state, std::int64_t position, std::span<std::uint8_t> table)
{
    TableRead outcome;
    for (std::size_t offset = 0; offset < table.size(); offset += kRetryPieceBytes) {
        const auto piece = table.subspan(offset, std::min(kRetryPieceBytes, table.size() - offset));
        const ImageRead got = state.source.readAt(position + static_cast<std::int64_t>(offset), piece);
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got.bytes), piece.end(), std::uint8_t{0});
        if (got.failed()) {
            outcome.unreadable = true;
        } else if (got.bytes < piece.size()) {
            outcome.cutShort = true;
            break;
        }
    }
    return outcome;
}

}  // namespace

std::vector<Loss> loadFatTable(ImageState& state)
{
    const VolumeGeometry& g = state.geometry;
    const auto wanted = static_cast<std::size_t>(fatTableBytesLoaded(g));
    const auto table = std::span(state.fatTable).first(wanted);
    const ImageRead whole = state.source.readAt(g.fatPosition, table);
    const TableRead outcome =
        whole.failed() ? readTableInPieces(state, g.fatPosition, table) : TableRead{false, whole.bytes < wanted};
    std::vector<Loss> losses;
    if (outcome.unreadable) {
        losses.push_back(Loss::of(Loss::Kind::tableUnreadable));
    }
    if (outcome.cutShort) {
        losses.push_back(Loss::of(Loss::Kind::tableCutShort));
    }
    return losses;
}

std::int64_t fatTableBytesLoaded(const VolumeGeometry& g)
{
    return std::min<std::int64_t>(std::int64_t{g.bytesPerSector} * g.sectorsPerFat, kFatTableBytes);
}

std::int32_t nextCluster(const FatTable& table, std::int32_t cluster)
{
    if (cluster < 0 || cluster >= kClusterNumberLimit) {
        return kEndOfChainMark;
    }
    // Two entries share three bytes: the entry of cluster n starts at byte 3n/2.
    const std::int32_t packed = readU16(table, static_cast<std::size_t>(cluster) * 3 / 2);
    const bool odd = (cluster & 1) != 0;
    return odd ? packed >> 4      // odd clusters keep the high 12 bits
               : packed & 0xFFF;  // even clusters keep the low 12 bits
}

bool chainContinuesAt(std::int32_t cluster, const VisitedClusters& visited)
{
    return isDataCluster(cluster) && !visited.test(static_cast<std::size_t>(cluster));
}

ClusterRun nextClusterRun(const FatTable& table, std::int32_t cluster, std::int64_t most, VisitedClusters& visited)
{
    ClusterRun run{cluster, 0, cluster};
    for (;;) {
        visited.set(static_cast<std::size_t>(cluster));
        ++run.clusters;
        run.next = nextCluster(table, cluster);
        if (run.clusters >= most || run.next != cluster + 1 || !chainContinuesAt(run.next, visited)) {
            return run;
        }
        cluster = run.next;
    }
}

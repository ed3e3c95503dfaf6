// Loading the allocation table's first copy from the image.
#include "volume/fat/table_load.h"

#include <algorithm>
#include <span>

#include "volume/table_blocks.h"

namespace {

// After a failed read the table is read again in pieces of this size, so that
// one bad sector costs only the entries that lie in it.
constexpr std::size_t kRetryPieceBytes = 512;
constexpr std::size_t kLoadStepBytes = std::size_t{4} << 20;

struct TableRead {
    bool unreadable = false;  // a read error took some of it
    bool cutShort = false;    // the image ends inside it
};

// Reads the table's bytes piece by piece; a piece that fails keeps the bytes
// that arrived before the failure, and the rest of it stays zero (free).
TableRead readTableInPieces(FatState& state, std::int64_t position, std::span<std::uint8_t> table)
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

// Only FAT32's tables grow that large; the reading of an entry as needed
// is FAT32's alone.
bool readAsNeeded(const FatState& state, const FatTable& table, std::int64_t wanted)
{
    return table.entryBits == 32 && readTableAsNeeded(state.source, wanted);
}

std::vector<Loss> tableReadAsNeeded(FatState& state, std::int64_t wanted)
{
    const VolumeGeometry& g = state.geometry;
    FatTable& table = state.fatTable;
    table.blocks = std::make_shared<TableBlocks>(state.source, g.tablePosition, wanted);
    table.bytesGiven = static_cast<std::int64_t>(state.source.bytesThere(g.tablePosition, static_cast<std::uint64_t>(wanted)));
    if (table.bytesGiven < wanted) {
        return {Loss::of(Loss::Kind::tableCutShort)};
    }
    return {};
}

}  // namespace

std::vector<Loss> loadFatTable(FatState& state)
{
    const VolumeGeometry& g = state.geometry;
    state.fatTable = tableForTheVolume(g);
    FatTable& table = state.fatTable;
    if (readAsNeeded(state, table, fatTableBytesLoaded(g, table))) {
        return tableReadAsNeeded(state, fatTableBytesLoaded(g, table));
    }
    const auto wanted = static_cast<std::size_t>(fatTableBytesLoaded(g, table));
    TableRead outcome;
    // In steps, a step's room made only as it is read: a table as large as
    // a hostile boot sector claims costs only what the image holds of it.
    for (std::size_t done = 0; done < wanted && !outcome.cutShort;) {
        const std::size_t step = std::min(kLoadStepBytes, wanted - done);
        if (table.bytes.size() < done + step) {
            table.bytes.resize(done + step, 0);
        }
        const auto piece = std::span(table.bytes).subspan(done, step);
        const std::int64_t at = g.tablePosition + static_cast<std::int64_t>(done);
        const ImageRead whole = state.source.readAt(at, piece);
        const TableRead read = whole.failed() ? readTableInPieces(state, at, piece) : TableRead{false, whole.bytes < step};
        table.bytesGiven = static_cast<std::int64_t>(done + (whole.failed() || !read.cutShort ? step : whole.bytes));
        outcome.unreadable = outcome.unreadable || read.unreadable;
        outcome.cutShort = read.cutShort;
        done += step;
    }
    std::vector<Loss> losses;
    if (outcome.unreadable) {
        losses.push_back(Loss::of(Loss::Kind::tableUnreadable));
    }
    if (outcome.cutShort) {
        losses.push_back(Loss::of(Loss::Kind::tableCutShort));
    }
    return losses;
}

FatTable tableForTheVolume(const VolumeGeometry& g)
{
    return fatTableFor(g.fatBits, g.clusterCount, std::int64_t{g.sectorsPerFat} * g.bytesPerSector, g.rootCluster);
}

std::int64_t fatTableBytesLoaded(const VolumeGeometry& g, const FatTable& table)
{
    return std::min<std::int64_t>(std::int64_t{g.sectorsPerFat} * g.bytesPerSector, table.bytesToLoad);
}

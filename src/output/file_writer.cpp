// Writing one entry's file: its numbered name, its output file, the pieces
// of its data copied into it, and its date.
#include "output/file_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "volume/entry_time.h"
#include "volume/fat/fat_table.h"
#include "source/interruption.h"
#include "output/output_file.h"

namespace {

// Copies the entry's pieces in order; a piece that comes short (the image
// ends or cannot be read there) or a failed write ends the copy.
ImageCopy copyPieces(ImageState& state, const std::vector<ChainPiece>& pieces, int fd)
{
    ImageCopy total;
    for (const ChainPiece& piece : pieces) {
        const ImageCopy copied = state.source.copyToFile(piece.position, piece.bytes, fd);
        total.written += copied.written;
        total.writeError = copied.writeError;
        if (copied.writeError != 0 || copied.written < piece.bytes) {
            break;
        }
    }
    return total;
}

ImageMarks imageMarks(const ImageState& state)
{
    return {state.source.identity(), state.bootSectorFoundAt, state.bootSector};
}

// A stream may hold the entry's chain in a file of its own already, or
// is to put it there as it arrives: that file takes the entry's name,
// where nothing has it yet. Anywhere else the file is made as from an
// image file, and the chain copied into it.
OutputFile outputFileFor(ImageState& state, const DirectoryEntry& entry, const std::vector<ChainPiece>& pieces,
                         const FileTarget& target, const RunFiles& written, bool ofDeleted)
{
    ClusterPlacement* placement = state.source.stream() != nullptr ? state.source.stream()->placement() : nullptr;
    if (placement != nullptr && !ofDeleted && !pieces.empty() && isOneName(target.name)) {
        OutputFile adopted;
        adopted.fd = placement->adopt(entry.firstCluster, target.folder, target.name, adopted.identity);
        if (adopted.fd >= 0) {
            return adopted;
        }
    }
    return createOutputFile(target.folder, target.name, imageMarks(state), written);
}

// A stream's file of a chain holds the chain's clusters whole until the
// stream lets go of it (another entry may read them: a folder that shares
// the file's first cluster), and is then cut to the file's size, keeping
// the date the file has now.
void fileDone(ImageState& state, int fd, std::uint64_t written)
{
    if (StreamSource* stream = state.source.stream(); stream != nullptr && stream->placement() != nullptr) {
        stream->placement()->fileDone(fd, static_cast<std::int64_t>(written));
    }
}

}  // namespace

// The file carries the entry's last-write time, as a copy should; its access
// time is left as the run made it. A time the entry does not hold (0, or out
// of range) leaves the time of extraction. Whether it took is not worth a
// word: the data are what is recovered.
void keepWriteTime(int fd, const DirectoryEntry& entry)
{
    const auto written = entryWriteTime(entry.writeTime, entry.writeDate);
    if (!written) {
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {*written, 0}};
    ::futimens(fd, times);
}

std::optional<WrittenFile> writeFromPieces(ImageState& state, const DirectoryEntry& entry,
                                           const std::vector<ChainPiece>& pieces, const FileTarget& target,
                                           RunFiles& written, WalkReport& report, bool ofDeleted)
{
    const auto lose = [&](Loss loss) {
        loss.ofDeleted = ofDeleted;
        report.lost(loss);
    };
    const OutputFile output = outputFileFor(state, entry, pieces, target, written, ofDeleted);
    if (output.fd < 0) {
        lose(Loss::ofFile(Loss::Kind::fileNotCreated, 0, entry.fileSize, output.refusal));
        return std::nullopt;
    }
    written.names.insert(target.name);
    written.identities.insert(output.identity);
    std::uint64_t wanted = 0;
    for (const ChainPiece& piece : pieces) {
        wanted += piece.bytes;
    }
    const ImageCopy copy = copyPieces(state, pieces, output.fd);
    if (interrupted() && copy.writeError == 0 && copy.written < wanted) {
        // The part keeps its bytes but not the entry's date: it must never look whole.
        fileDone(state, output.fd, copy.written);
        closeOutputFile(output.fd);
        report.interruptedInFile(target.outputPath, copy.written, entry.fileSize);
        return std::nullopt;
    }
    keepWriteTime(output.fd, entry);
    fileDone(state, output.fd, copy.written);
    const int closeError = closeOutputFile(output.fd);
    const int writeError = copy.writeError != 0 ? copy.writeError : closeError;
    if (writeError != 0) {
        lose(Loss::ofFile(Loss::Kind::fileNotWritten, copy.written, entry.fileSize, Refusal::ofError(writeError)));
        return WrittenFile{copy.written, false};
    }
    if (copy.written < wanted) {
        lose(Loss::ofFile(Loss::Kind::fileShort, copy.written, entry.fileSize));
        return WrittenFile{copy.written, false};
    }
    return WrittenFile{copy.written, true};
}

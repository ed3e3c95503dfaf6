// Writing one entry's file: its numbered name, its output file, the runs
// of its data copied into it, and its date.
#include "output/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "volume/entry_time.h"
#include "source/interruption.h"
#include "output/output_file.h"

namespace {

// Copies the pieces in order; a piece that comes short (the image ends or
// cannot be read there) or a failed write ends the copy.
ImageCopy copyPieces(ImageSource& image, const std::vector<ImagePiece>& pieces, int fd)
{
    ImageCopy total;
    for (const ImagePiece& piece : pieces) {
        const ImageCopy copied = image.copyToFile(piece.position, piece.bytes, fd);
        total.written += copied.written;
        total.writeError = copied.writeError;
        if (copied.writeError != 0 || copied.written < piece.bytes) {
            break;
        }
    }
    return total;
}

std::vector<ImagePiece> piecesOf(const ClusterGeometry& clusters, const std::vector<ClusterRun>& runs)
{
    std::vector<ImagePiece> pieces;
    pieces.reserve(runs.size());
    for (const ClusterRun& run : runs) {
        pieces.push_back({clusters.positionOf(run.first), run.bytes});
    }
    return pieces;
}

ImageMarks imageMarks(Volume& volume)
{
    const VolumeSignature signature = volume.signature();
    return {volume.image().identity(), signature.position, signature.bytes};
}

// A stream may hold the entry's chain in a file of its own already, or
// is to put it there as it arrives: that file takes the entry's name,
// where nothing has it yet. Anywhere else the file is made as from an
// image file, and the chain copied into it.
OutputFile outputFileFor(Volume& volume, const VolumeEntry& entry, const std::vector<ClusterRun>& runs,
                         const FileTarget& target, const RunFiles& written, bool ofDeleted)
{
    StreamSource* stream = volume.image().stream();
    ClusterPlacement* placement = stream != nullptr ? stream->placement() : nullptr;
    if (placement != nullptr && !ofDeleted && !runs.empty() && isOneName(target.name)) {
        OutputFile adopted;
        adopted.fd = placement->adopt(entry.firstCluster, target.folder, target.name, adopted.identity);
        if (adopted.fd >= 0) {
            return adopted;
        }
    }
    return createOutputFile(target.folder, target.name, imageMarks(volume), written);
}

// A stream's file of a chain holds the chain's clusters whole until the
// stream lets go of it (another entry may read them: a folder that shares
// the file's first cluster), and is then cut to the file's size, keeping
// the date the file has now.
void fileDone(ImageSource& image, int fd, std::uint64_t written)
{
    if (StreamSource* stream = image.stream(); stream != nullptr && stream->placement() != nullptr) {
        stream->placement()->fileDone(fd, static_cast<std::int64_t>(written));
    }
}

}  // namespace

// The file carries the entry's last-write time, as a copy should; its access
// time is left as the run made it. A time the entry does not hold (0, or out
// of range) leaves the time of extraction. Whether it took is not worth a
// word: the data are what is recovered.
void keepWriteTime(int fd, const EntryTime& modified)
{
    const auto written = hostTime(modified);
    if (!written) {
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {*written, static_cast<long>(modified.nanoseconds)}};
    ::futimens(fd, times);
}

std::optional<FileCopy> startFileCopy(Volume& volume, const VolumeEntry& entry, const std::vector<ClusterRun>& runs,
                                      const FileTarget& target, RunFiles& written, WalkReport& report, bool ofDeleted)
{
    const OutputFile output = outputFileFor(volume, entry, runs, target, written, ofDeleted);
    if (output.fd < 0) {
        Loss loss = Loss::ofFile(Loss::Kind::fileNotCreated, 0, entry.size, output.refusal);
        loss.ofDeleted = ofDeleted;
        report.lost(loss);
        return std::nullopt;
    }
    written.take(target.name);
    written.identities.insert(output.identity);
    return FileCopy{output.fd, piecesOf(volume.clusters(), runs), entry.data.zerosTo, entry.modified};
}

CopyOutcome copyIntoFile(ImageSource& image, const FileCopy& file)
{
    CopyOutcome outcome;
    for (const ImagePiece& piece : file.pieces) {
        outcome.wanted += piece.bytes;
    }
    ImageCopy copy = copyPieces(image, file.pieces, file.fd);
    if (copy.writeError == 0 && copy.written == outcome.wanted && file.zerosTo > outcome.wanted) {
        // Bytes the volume never had written read as zeros: holes where the
        // output's file system keeps them.
        copy.writeError = ::ftruncate(file.fd, static_cast<off_t>(file.zerosTo)) == 0 ? 0 : errno;
        copy.written = copy.writeError == 0 ? file.zerosTo : copy.written;
        outcome.wanted = copy.written;
    }
    outcome.written = copy.written;
    if (interrupted() && copy.writeError == 0 && copy.written < outcome.wanted) {
        // The part keeps its bytes but not the entry's date: it must never look whole.
        fileDone(image, file.fd, copy.written);
        closeOutputFile(file.fd);
        outcome.interrupted = true;
        return outcome;
    }
    keepWriteTime(file.fd, file.modified);
    fileDone(image, file.fd, copy.written);
    const int closeError = closeOutputFile(file.fd);
    outcome.writeError = copy.writeError != 0 ? copy.writeError : closeError;
    return outcome;
}

std::optional<WrittenFile> sayCopyOutcome(const CopyOutcome& outcome, std::uint64_t size,
                                          const std::string& outputPath, WalkReport& report, bool ofDeleted)
{
    const auto lose = [&](Loss loss) {
        loss.ofDeleted = ofDeleted;
        report.lost(loss);
    };
    if (outcome.interrupted) {
        report.interruptedInFile(outputPath, outcome.written, size);
        return std::nullopt;
    }
    if (outcome.writeError != 0) {
        lose(Loss::ofFile(Loss::Kind::fileNotWritten, outcome.written, size, Refusal::ofError(outcome.writeError)));
        return WrittenFile{outcome.written, false};
    }
    if (outcome.written < outcome.wanted) {
        lose(Loss::ofFile(Loss::Kind::fileShort, outcome.written, size));
        return WrittenFile{outcome.written, false};
    }
    return WrittenFile{outcome.written, true};
}

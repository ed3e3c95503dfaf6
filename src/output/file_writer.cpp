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

// Copies the entry's runs in order; a run that comes short (the image
// ends or cannot be read there) or a failed write ends the copy.
ImageCopy copyRuns(Volume& volume, const std::vector<ClusterRun>& runs, int fd)
{
    const ClusterGeometry clusters = volume.clusters();
    ImageCopy total;
    for (const ClusterRun& run : runs) {
        const ImageCopy copied = volume.image().copyToFile(clusters.positionOf(run.first), run.bytes, fd);
        total.written += copied.written;
        total.writeError = copied.writeError;
        if (copied.writeError != 0 || copied.written < run.bytes) {
            break;
        }
    }
    return total;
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
void fileDone(Volume& volume, int fd, std::uint64_t written)
{
    if (StreamSource* stream = volume.image().stream(); stream != nullptr && stream->placement() != nullptr) {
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

std::optional<WrittenFile> writeFromRuns(Volume& volume, const VolumeEntry& entry, const std::vector<ClusterRun>& runs,
                                         const FileTarget& target, RunFiles& written, WalkReport& report, bool ofDeleted)
{
    const auto lose = [&](Loss loss) {
        loss.ofDeleted = ofDeleted;
        report.lost(loss);
    };
    const OutputFile output = outputFileFor(volume, entry, runs, target, written, ofDeleted);
    if (output.fd < 0) {
        lose(Loss::ofFile(Loss::Kind::fileNotCreated, 0, entry.size, output.refusal));
        return std::nullopt;
    }
    written.names.insert(target.name);
    written.identities.insert(output.identity);
    std::uint64_t wanted = 0;
    for (const ClusterRun& run : runs) {
        wanted += run.bytes;
    }
    ImageCopy copy = copyRuns(volume, runs, output.fd);
    if (copy.writeError == 0 && copy.written == wanted && entry.data.zerosTo > wanted) {
        // Bytes the volume never had written read as zeros: holes where the
        // output's file system keeps them.
        copy.writeError = ::ftruncate(output.fd, static_cast<off_t>(entry.data.zerosTo)) == 0 ? 0 : errno;
        copy.written = copy.writeError == 0 ? entry.data.zerosTo : copy.written;
        wanted = copy.written;
    }
    if (interrupted() && copy.writeError == 0 && copy.written < wanted) {
        // The part keeps its bytes but not the entry's date: it must never look whole.
        fileDone(volume, output.fd, copy.written);
        closeOutputFile(output.fd);
        report.interruptedInFile(target.outputPath, copy.written, entry.size);
        return std::nullopt;
    }
    keepWriteTime(output.fd, entry.modified);
    fileDone(volume, output.fd, copy.written);
    const int closeError = closeOutputFile(output.fd);
    const int writeError = copy.writeError != 0 ? copy.writeError : closeError;
    if (writeError != 0) {
        lose(Loss::ofFile(Loss::Kind::fileNotWritten, copy.written, entry.size, Refusal::ofError(writeError)));
        return WrittenFile{copy.written, false};
    }
    if (copy.written < wanted) {
        lose(Loss::ofFile(Loss::Kind::fileShort, copy.written, entry.size));
        return WrittenFile{copy.written, false};
    }
    return WrittenFile{copy.written, true};
}

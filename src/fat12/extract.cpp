// File extraction: the cluster chain, cut to the entry's size, copied to its file.
#include "fat12/extract.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <span>

#include <unistd.h>

#include "fat12/fat_table.h"
#include "fat12/image_io.h"
#include "fat12/output_file.h"

namespace {

constexpr std::size_t kClusterBufferBytes = 16384;

struct CopyResult {
    std::uint64_t written = 0;
    int writeError = 0;  // errno of a failed write; 0 when none failed
};

std::int64_t clusterPosition(const VolumeGeometry& g, std::int32_t cluster)
{
    return g.dataPosition + std::int64_t{cluster - 2} * g.bytesPerCluster;
}

// Copies up to `count` bytes from an image position to the file through one
// bounded buffer. Stops early where the image ends or cannot be read, having
// written exactly the bytes that were read.
CopyResult copyThroughBuffer(const ImageState& state, std::int64_t position, std::uint64_t count, int fd)
{
    std::array<std::uint8_t, kClusterBufferBytes> buffer;
    CopyResult result;
    while (result.written < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - result.written, buffer.size()));
        const std::size_t got = readImageAt(state, position + static_cast<std::int64_t>(result.written),
                                            std::span(buffer).first(want));
        result.writeError = writeAll(fd, std::span(buffer).first(got));
        if (result.writeError != 0) {
            return result;  // what reached the file before the failure is unknown; count none of it
        }
        result.written += got;
        if (got < want) {
            break;
        }
    }
    return result;
}

// The same copy, done by the kernel where it can: no pass through user space,
// and only bytes that exist in the image. Where it stops short (the end of
// the image; a file system or device that cannot; a failing read or write),
// the buffered copy takes over the rest: it finds the end of the image for
// itself, and tells a failed read from a failed write.
CopyResult copyImageBytes(const ImageState& state, std::int64_t position, std::uint64_t count, int fd)
{
    CopyResult result;
    auto from = static_cast<off_t>(position);
    while (result.written < count) {
        const ssize_t moved = ::copy_file_range(state.imageFd, &from, fd, nullptr, count - result.written, 0);
        if (moved > 0) {
            result.written += static_cast<std::uint64_t>(moved);
        } else if (moved == 0 || errno != EINTR) {
            break;
        }
    }
    if (result.written < count) {
        const CopyResult rest = copyThroughBuffer(state, static_cast<std::int64_t>(from), count - result.written, fd);
        result.written += rest.written;
        result.writeError = rest.writeError;
    }
    return result;
}

// A stretch of the chain whose clusters follow one another in the image, so
// that it is copied in one go.
struct ClusterRun {
    std::int32_t first = 0;
    std::uint64_t bytes = 0;
    std::int32_t next = 0;  // the successor of the run's last cluster
};

// Gathers clusters from `cluster` on while each successor is the very next
// cluster, not yet copied, and the entry still owes bytes.
ClusterRun collectRun(const ImageState& state, std::int32_t cluster, std::uint64_t owed,
                      std::bitset<kClusterNumberLimit>& copied)
{
    const auto clusterBytes = static_cast<std::uint64_t>(state.geometry.bytesPerCluster);
    ClusterRun run{cluster, 0, cluster};
    for (;;) {
        copied.set(static_cast<std::size_t>(cluster));
        run.bytes += std::min(clusterBytes, owed - run.bytes);
        run.next = nextCluster(state.fatTable, cluster);
        const bool continues = run.next == cluster + 1 && isDataCluster(run.next) &&
                               !copied.test(static_cast<std::size_t>(run.next));
        if (run.bytes == owed || !continues) {
            return run;
        }
        cluster = run.next;
    }
}

// Follows the chain from `firstCluster` until `fileSize` bytes are written.
// A damaged chain (a link below 2, a bad-cluster or end mark too early, a loop
// back to a cluster already copied) stops the copy short instead.
CopyResult copyClusterChain(const ImageState& state, const DirectoryEntry& entry, int fd)
{
    std::bitset<kClusterNumberLimit> copied;
    CopyResult total;
    std::int32_t cluster = entry.firstCluster;
    while (total.written < entry.fileSize && isDataCluster(cluster) && !copied.test(static_cast<std::size_t>(cluster))) {
        const ClusterRun run = collectRun(state, cluster, entry.fileSize - total.written, copied);
        const CopyResult piece = copyImageBytes(state, clusterPosition(state.geometry, run.first), run.bytes, fd);
        total.written += piece.written;
        total.writeError = piece.writeError;
        if (piece.writeError != 0 || piece.written < run.bytes) {
            break;
        }
        cluster = run.next;
    }
    return total;
}

void printReportLines(const std::string& name, std::uint32_t fileSize)
{
    // A std::string prints whole, so 0x00 bytes of the name reach the report too.
    std::cout << "Grabbing file " << name << "\nFile size: " << fileSize << "\n";
}

}  // namespace

bool extractFile(const ImageState& state, const DirectoryEntry& entry)
{
    const std::string name = outputFileName(entry.nameBytes);
    printReportLines(name, entry.fileSize);

    const OutputFile output = createOutputFile(name);
    if (output.fd < 0) {
        std::cout << "Could not create output file: " << std::strerror(output.error) << "\n";
        return false;
    }
    const CopyResult copy = copyClusterChain(state, entry, output.fd);
    const int closeError = closeOutputFile(output.fd);
    const int writeError = copy.writeError != 0 ? copy.writeError : closeError;
    if (writeError != 0) {
        std::cout << "Could not write output file: " << std::strerror(writeError) << "\n";
        return false;
    }
    if (copy.written < entry.fileSize) {
        std::cout << "Warning: only " << copy.written << " of " << entry.fileSize
                  << " bytes could be recovered.\n";
        return false;
    }
    return true;
}

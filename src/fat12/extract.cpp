// File extraction: the cluster chain, cut to the entry's size, copied to its file.
#include "fat12/extract.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <iostream>

#include "fat12/fat_table.h"
#include "fat12/image_io.h"
#include "fat12/output_file.h"

namespace {

std::int64_t clusterPosition(const VolumeGeometry& g, std::int32_t cluster)
{
    return g.dataPosition + std::int64_t{cluster - 2} * g.bytesPerCluster;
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
ImageCopy copyClusterChain(const ImageState& state, const DirectoryEntry& entry, int fd)
{
    std::bitset<kClusterNumberLimit> copied;
    ImageCopy total;
    std::int32_t cluster = entry.firstCluster;
    while (total.written < entry.fileSize && isDataCluster(cluster) && !copied.test(static_cast<std::size_t>(cluster))) {
        const ClusterRun run = collectRun(state, cluster, entry.fileSize - total.written, copied);
        const ImageCopy piece = copyImageToFile(state, clusterPosition(state.geometry, run.first), run.bytes, fd);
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
    std::cout << "Grabbing file " << name << "\nFile size: " << fileSize << "\n";
}

}  // namespace

bool extractFile(const ImageState& state, const DirectoryEntry& entry)
{
    const std::string name = outputFileName(entry.nameBytes);
    printReportLines(name, entry.fileSize);

    const OutputFile output = createOutputFile(name, state.imageIdentity);
    if (output.fd < 0) {
        std::cout << "Could not create output file: " << output.reason << "\n";
        return false;
    }
    const ImageCopy copy = copyClusterChain(state, entry, output.fd);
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

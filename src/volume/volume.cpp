// What every format's volume shares.
#include "volume/volume.h"

std::uint64_t reachableBytes(Volume& volume, const std::vector<ClusterRun>& runs)
{
    const ClusterGeometry clusters = volume.clusters();
    std::uint64_t reachable = 0;
    for (const ClusterRun& run : runs) {
        const std::uint64_t there = volume.image().bytesThere(clusters.positionOf(run.first), run.bytes);
        reachable += there;
        if (there < run.bytes) {
            break;  // the image ends inside this run
        }
    }
    return reachable;
}

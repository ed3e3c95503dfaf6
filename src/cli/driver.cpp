// The run's phases in order, and the exit status that sums them up.
#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "fat12/boot_sector.h"
#include "fat12/fat_table.h"
#include "fat12/image_state.h"
#include "fat12/root_walk.h"

namespace {

enum ExitStatus {
    kAllRecovered = 0,
    kCannotOpenImage = 1,
    kNoUsableVolume = 2,
    kSomethingLost = 3,
};

// A directory opens read-only on Linux but is no image.
int openImage(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void printUsage()
{
    std::cout << "Could not open input file.\n\n"
              << "Usage: gleaner <image.iso>\n"
              << "Example: gleaner C:\\camera\\flash-image.iso\n";
}

// Search, geometry, table and walk, on an image that is open.
int recoverFiles(ImageState& state)
{
    const auto bootSector = findBootSector(state);
    if (!bootSector) {
        return kNoUsableVolume;
    }
    state.geometry = readVolumeGeometry(*bootSector);
    if (!geometryIsUsable(state.geometry)) {
        return kNoUsableVolume;
    }
    loadFatTable(state);
    const WalkOutcome walk = walkRootDirectory(state);
    const bool allRecovered = walk.everyFileWhole && walk.ending != WalkEnding::imageEnded;
    return allRecovered ? kAllRecovered : kSomethingLost;
}

}  // namespace

int runGleaner(int argc, char** argv)
{
    std::cout << "gleaner: extracts the root directory of a FAT12 volume found inside a raw image\n\n";

    ImageState state;
    state.imageFd = openImage(argc > 1 ? argv[1] : nullptr);
    if (state.imageFd < 0) {
        printUsage();
        return kCannotOpenImage;
    }
    const int status = recoverFiles(state);
    ::close(state.imageFd);
    std::cout.flush();
    return status;
}

// The run's phases in order, and the exit status that sums them up.
#include "cli/driver.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "cli/report_output.h"
#include "fat12/boot_sector.h"
#include "fat12/directory_entry.h"
#include "fat12/fat_table.h"
#include "fat12/image_state.h"
#include "fat12/root_walk.h"
#include "fat12/stream_plan.h"

namespace {

enum ExitStatus {
    kAllRecovered = 0,
    kCannotOpenImage = 1,
    kNoUsableVolume = 2,
    kSomethingLost = 3,
};

void printUsage()
{
    std::cout << "Could not open input file.\n\n"
              << "Usage: gleaner <image.iso>\n"
              << "Example: gleaner C:\\camera\\flash-image.iso\n";
}

// Search, geometry, table and walk, on an image that is open.
int recoverFiles(ImageState& state)
{
    const BootSectorSearch search = findBootSector(state);
    if (!search.bootSector) {
        return kNoUsableVolume;
    }
    state.bootSector = search.bootSector->bytes;
    state.geometry = readVolumeGeometry(*search.bootSector);
    if (!geometryIsUsable(state.geometry)) {
        return kNoUsableVolume;
    }
    keepForTableAndWalk(state);
    Losses losses = search.losses;
    losses += loadFatTable(state);
    keepForWalk(state);
    losses += walkRootDirectory(state);
    return losses.none() ? kAllRecovered : kSomethingLost;
}

// Why the image could not be opened, on standard error: the report keeps its
// fixed text, and the user learns whether it was a typo or a permission.
void explainOpenFailure(const char* path, int error)
{
    const std::string reason = error == EISDIR ? "it is a directory" : std::strerror(error);
    std::cerr << "gleaner: cannot open " << printableText(path) << ": " << reason << "\n";
}

int runWithImage(const char* path)
{
    std::cout << "gleaner: extracts the root directory of a FAT12 volume found inside a raw image\n\n";
    ImageState state;
    if (const int error = state.source.open(path); error != 0) {
        printUsage();
        if (path != nullptr) {
            std::cout.flush();
            explainOpenFailure(path, error);
        }
        return kCannotOpenImage;
    }
    return recoverFiles(state);
}

}  // namespace

int runGleaner(int argc, char** argv)
{
    ReportOutput report;
    int status = kSomethingLost;
    try {
        status = runWithImage(argc > 1 ? argv[1] : nullptr);
    } catch (const std::bad_alloc&) {
        // Every file written so far stays; the report says how far it got.
        std::cout.flush();
        std::cerr << "gleaner: out of memory\n";
    }
    if (const int error = report.finish(); error != 0) {
        // The one message for standard error: standard output is what failed.
        std::cerr << "gleaner: could not write the report: " << std::strerror(error) << "\n";
        if (status == kAllRecovered) {
            status = kSomethingLost;
        }
    }
    return status;
}

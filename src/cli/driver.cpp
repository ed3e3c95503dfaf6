// The run's phases in order, and the exit status that sums them up.
#include "cli/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "cli/report.h"
#include "fat12/boot_sector.h"
#include "fat12/directory_entry.h"
#include "fat12/image_state.h"
#include "fat12/interruption.h"
#include "fat12/root_walk.h"
#include "fat12/stream_plan.h"

namespace {

enum ExitStatus {
    kAllRecovered = 0,
    kCannotOpenImage = 1,
    kNoUsableVolume = 2,
    kSomethingLost = 3,
    kOutOfMemory = -1,  // said on standard error, and ends with kSomethingLost
};

// Search, geometry, table and walk, on an image that is open.
int recoverFiles(ImageState& state, Report& report)
{
    report.searching();
    const BootSectorSearch search = findBootSector(state);
    if (interrupted()) {
        return kSomethingLost;
    }
    if (search.outOfMemory) {
        return kOutOfMemory;
    }
    report.searchOutcome(search);
    if (!search.bootSector) {
        return kNoUsableVolume;
    }
    state.bootSector = search.bootSector->bytes;
    state.geometry = readVolumeGeometry(*search.bootSector);
    report.geometry(state.geometry);
    if (const auto broken = firstBrokenField(state.geometry)) {
        report.cannotExtract(*broken);
        return kNoUsableVolume;
    }
    for (const Loss& loss : loadFatTableForTheWalk(state)) {
        report.lost(loss);
    }
    walkRootDirectory(state, report);
    return report.lostSomething() || interrupted() ? kSomethingLost : kAllRecovered;
}

// Why the image could not be opened, on standard error: the report keeps its
// fixed text, and the user learns whether it was a typo or a permission.
void explainOpenFailure(const char* path, int error)
{
    const std::string reason = error == EISDIR ? "it is a directory" : std::strerror(error);
    std::cerr << "gleaner: cannot open " << printableText(path) << ": " << reason << "\n";
}

// A read of a stream that its plan of what to keep had let go: the tool's
// own fault, said as such, since the report took it for a damaged image.
bool sayInternalFault(const ImageState& state)
{
    const StreamSource* stream = state.source.stream();
    if (stream == nullptr || stream->unkeptReadAt() < 0) {
        return false;
    }
    std::cerr << "gleaner: internal error: byte " << stream->unkeptReadAt()
              << " of the stream was read after it had been let go\n";
    return true;
}

int runWithImage(const char* path, Report& report)
{
    report.banner();
    ImageState state;
    if (const int error = state.source.open(path); error != 0) {
        report.cannotOpen();
        if (path != nullptr) {
            explainOpenFailure(path, error);
        }
        return kCannotOpenImage;
    }
    // The report looks at the source for as long as it lives, and no longer,
    // however the run leaves this scope.
    struct Watching {
        Report& report;
        ~Watching() { report.watch(nullptr); }
    } watching{report};
    report.watch(&state.source);
    const int status = recoverFiles(state, report);
    if (interrupted()) {
        report.interrupted();
    }
    report.sayPendingStop();
    report.finish();
    return sayInternalFault(state) && status == kAllRecovered ? kSomethingLost : status;
}

}  // namespace

int runGleaner(int argc, char** argv, int reportFd)
{
    Report report(reportFd);
    int status = kOutOfMemory;
    try {
        status = runWithImage(argc > 1 ? argv[1] : nullptr, report);
    } catch (const std::bad_alloc&) {
    }
    if (status == kOutOfMemory) {
        // Every file written so far stays; the report says how far it got.
        report.finish();
        std::cerr << "gleaner: out of memory\n";
        status = kSomethingLost;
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

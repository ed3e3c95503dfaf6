// The run's phases in order, and the exit status that sums them up.
#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "cli/lister.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/search_progress.h"
#include "volume/exfat/exfat_start.h"
#include "volume/exfat/exfat_volume.h"
#include "volume/fat/boot_sector.h"
#include "volume/fat/fat_volume.h"
#include "volume/names.h"
#include "source/image_storage.h"
#include "source/interruption.h"
#include "output/extractor.h"
#include "walk/tree_walk.h"
#include "walk/stream_plan.h"
#include "volume/fat/volume_start.h"

namespace {

enum ExitStatus {
    kAllRecovered = 0,
    kCannotOpenImage = 1,
    kNoUsableVolume = 2,
    kSomethingLost = 3,
    kOutOfMemory = -1,  // said on standard error, and ends with kSomethingLost
};

// -C's folder where it does not exist yet: checked before the search, and
// made only once a volume is found, so that a run that finds nothing (a
// wrong image, a Ctrl-C in the search) leaves no empty folder behind.
struct FolderToMake {
    const char* path = nullptr;  // none: nothing is to be made
};

// What the run asks of the walk, and where the files go.
struct RunPlan {
    WalkOptions walk;
    FatTypes types;
    bool list = false;
    int outputFolder = AT_FDCWD;
    unsigned jobs = 0;  // -j's, or 0
};

// Where the copies are many short reads of a disk that seeks, or one
// stream's bytes in order, one thread reads best; elsewhere a file system's
// writes take several threads to keep up with the image's reads.
constexpr unsigned kMostDefaultJobs = 8;

unsigned copyingThreads(const ImageSource& image, unsigned asked)
{
    if (image.positioned() == nullptr) {
        return 1;  // a stream's clusters go where they belong as they pass, one after another
    }
    if (asked != 0) {
        return asked;
    }
    return imageSeeks(image) ? 1 : std::min(kMostDefaultJobs, usableCpus());
}

bool makeOutputFolder(const FolderToMake& folder, RunPlan& plan);

// The walk, read by the lister or the extractor.
void walkTheTree(Volume& volume, Report& report, const RunPlan& plan)
{
    if (plan.list) {
        Lister lister(volume, report);
        walkTree(volume, plan.walk, lister);
        return;
    }
    const unsigned threads = copyingThreads(volume.image(), plan.jobs);
    if (threads <= 1) {
        Extractor extractor(volume, report, plan.outputFolder);
        walkTree(volume, plan.walk, extractor);
        return;
    }
    report.flushEachFile(false);
    OrderedReport ordered(report, volume.image(), threads);
    Extractor extractor(volume, ordered, plan.outputFolder, &ordered);
    walkTree(volume, plan.walk, extractor);
}

// The table read in, in one phase: a stream keeps what the phases after
// it read, and places its data clusters from there on.
void loadTheTable(Volume& volume, Report& report, const RunPlan& plan)
{
    keepForTheTable(volume);
    for (const Loss& loss : volume.loadTable()) {
        report.lost(loss);
    }
    placeTheStream(volume, plan.walk, plan.list ? std::nullopt : std::optional<int>(plan.outputFolder));
}

// An exFAT volume's geometry, table and walk, from the boot region chosen
// by its checksum.
int recoverExfat(ImageSource& source, Report& report, RunPlan& plan, const FolderToMake& folder,
                 const BootSectorSearch& search)
{
    const ExfatStart start = locateExfatVolume(source, *search.bootSector);
    ExfatVolume volume(source);
    volume.bootSector = start.bootSector;
    volume.bootSectorFoundAt = start.bootSectorAt;
    volume.geometry = start.geometry;
    report.searchOutcome(search, start.geometry.bootSectorPosition);
    report.exfatRegionRead(start);
    report.geometry(start.geometry);
    if (const auto broken = firstBrokenExfatField(start.geometry)) {
        report.cannotExtract(*broken);
        return kNoUsableVolume;
    }
    if (!makeOutputFolder(folder, plan)) {
        return kCannotOpenImage;
    }
    loadTheTable(volume, report, plan);
    walkTheTree(volume, report, plan);
    return report.lostSomething() || interrupted() ? kSomethingLost : kAllRecovered;
}

// Search, geometry, table and walk, on an image that is open.
int recoverFiles(ImageSource& source, Report& report, RunPlan& plan, const FolderToMake& folder)
{
    const FatTypes& types = plan.types;
    report.searching();
    SearchProgress progress(report.searchingText().size());
    const BootSectorSearch search = findBootSector(source, progress, types);  // the line erased by then
    if (interrupted()) {
        return kSomethingLost;
    }
    if (search.outOfMemory) {
        return kOutOfMemory;
    }
    if (!search.bootSector) {
        report.searchOutcome(search);
        return kNoUsableVolume;
    }
    // The format the search found: a new format's volume is chosen here.
    if (search.labelBits == kExfatLabel) {
        return recoverExfat(source, report, plan, folder, search);
    }
    FatVolume volume(source);
    volume.bootSector = search.bootSector->bytes;
    volume.bootSectorFoundAt = search.bootSector->position;
    const VolumeStart start =
        locateVolume(source, *search.bootSector, readVolumeGeometry(*search.bootSector, search.labelBits, types), types);
    volume.geometry = start.geometry;
    report.searchOutcome(search, volume.geometry.bootSectorPosition);
    if (start.kind == VolumeStart::Kind::fromBackup) {
        report.backupBootSectorRead(volume.geometry.bootSectorPosition, volume.bootSectorFoundAt);
    }
    report.geometry(volume.geometry);
    report.typeRead(volume.geometry);
    if (const auto broken = firstBrokenField(volume.geometry)) {
        report.cannotExtract(*broken);
        return kNoUsableVolume;
    }
    if (!makeOutputFolder(folder, plan)) {
        return kCannotOpenImage;
    }
    loadTheTable(volume, report, plan);
    if (start.kind == VolumeStart::Kind::tableUnlike) {
        report.tableUnlikeItsVolume(volume.geometry.tablePosition);
    }
    walkTheTree(volume, report, plan);
    return report.lostSomething() || interrupted() ? kSomethingLost : kAllRecovered;
}

// Why the image could not be opened, on standard error: the report keeps its
// fixed text, and the user learns whether it was a typo or a permission.
void explainOpenFailure(const char* path, int error)
{
    const std::string reason = error == EISDIR ? "it is a directory" : std::strerror(error);
    std::cerr << "gleaner: cannot open " << printableText(path) << ": " << reason << "\n";
}

// A read of bytes that a stream had passed and put nowhere: a live entry
// that names a cluster no chain holds, met long after the cluster went by.
// The report took it for bytes the image lacks, and the image as a file has
// them: said, since that is the way to get them.
bool sayPassedBytes(const ImageSource& source)
{
    const StreamSource* stream = source.stream();
    if (stream == nullptr || stream->unkeptReadAt() < 0) {
        return false;
    }
    std::cerr << "gleaner: byte " << stream->unkeptReadAt()
              << " of the stream was needed after it had passed, and was not kept; run gleaner on the image as a file to read it\n";
    return true;
}

// The folders of `path` that are missing, made as mkdir -p makes them
// (0777 less the umask); then the folder itself, opened. DIR may be a
// symbolic link the user named: below it, nothing is ever followed.
int openUsersFolder(const std::string& path, std::string& reason)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);  // whatever fails here, the last steps say
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        reason = std::strerror(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
    }
    return fd;
}

void sayFolderUnusable(const char* path, const std::string& reason)
{
    std::cerr << "gleaner: cannot use " << printableText(path) << " as the output folder: " << reason << "\n";
}

// Why the folder `path`, which does not exist, could not be made, or "":
// its nearest existing parent must be a folder this process may write in.
std::string whyFolderCannotBeMade(std::string path)
{
    for (;;) {
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        struct stat existing {};
        if (::stat(path.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode)) {
                return std::strerror(ENOTDIR);
            }
            return ::access(path.c_str(), W_OK | X_OK) == 0 ? "" : std::strerror(errno);
        }
        if (errno != ENOENT) {
            return std::strerror(errno);
        }
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Where the root's files go: the working folder, or -C's folder, opened
// where it exists; one that is missing is checked, and made later. Nothing
// is made or touched for a listing.
bool takeOutputFolder(const Options& options, RunPlan& plan, FolderToMake& toMake)
{
    if (options.list || options.outputFolder == nullptr) {
        return true;
    }
    struct stat existing {};
    if (::stat(options.outputFolder, &existing) != 0 && errno == ENOENT) {
        if (const std::string reason = whyFolderCannotBeMade(options.outputFolder); !reason.empty()) {
            sayFolderUnusable(options.outputFolder, reason);
            return false;
        }
        toMake.path = options.outputFolder;
        return true;
    }
    return makeOutputFolder({options.outputFolder}, plan);
}

// Makes the folder (with its parents) where it is missing, and opens it.
bool makeOutputFolder(const FolderToMake& folder, RunPlan& plan)
{
    if (folder.path == nullptr) {
        return true;
    }
    std::string reason;
    plan.outputFolder = openUsersFolder(folder.path, reason);
    if (plan.outputFolder < 0) {
        sayFolderUnusable(folder.path, reason);
        return false;
    }
    return true;
}

// Without -r, on a terminal: the folders the run passed over, and how to get them.
void hintAtFolders(const Options& options, const Report& report)
{
    const std::int64_t passed = report.foldersNotEntered();
    if (options.recursive || passed == 0 || ::isatty(STDERR_FILENO) == 0) {
        return;
    }
    if (passed == 1) {
        std::cerr << "gleaner: 1 folder was not entered; gleaner -r enters it\n";
    } else {
        std::cerr << "gleaner: " << passed << " folders were not entered; gleaner -r enters them\n";
    }
}

int runWithImage(const Options& options, Report& report)
{
    const char* path = options.image;
    report.banner(options.anyOption);
    RunPlan plan{{options.recursive, options.longNames, options.undelete}, options.fatTypes, options.list, AT_FDCWD,
                 options.jobs};
    report.lookFor(options.fatTypes);
    FolderToMake toMake;
    if (!takeOutputFolder(options, plan, toMake)) {
        report.finish();
        return kCannotOpenImage;
    }
    struct ClosedAtTheEnd {
        const int& fd;
        ~ClosedAtTheEnd()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } outputFolder{plan.outputFolder};
    ImageSource source;
    if (const int error = source.open(path); error != 0) {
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
    report.watch(&source);
    const int status = recoverFiles(source, report, plan, toMake);
    if (interrupted()) {
        report.interrupted();
    }
    report.sayPendingStop();
    report.finish();
    hintAtFolders(options, report);
    return sayPassedBytes(source) && status == kAllRecovered ? kSomethingLost : status;
}

// An option the run does not know, a bad value, or -C without its folder:
// its one line on standard error, and nothing on standard output, which a
// script reads as the report of a run.
int refuseCommandLine(const CommandLine& line)
{
    std::cerr << line.complaint;
    return kCannotOpenImage;
}

int runCommandLine(const CommandLine& line, Report& report)
{
    switch (line.asks) {
    case CommandLine::Asks::help:
        report.help();
        return kAllRecovered;
    case CommandLine::Asks::version:
        report.version();
        return kAllRecovered;
    case CommandLine::Asks::badOption:
        return refuseCommandLine(line);
    case CommandLine::Asks::run:
        break;
    }
    std::cerr << line.warning;
    return runWithImage(line.options, report);
}

}  // namespace

int runGleaner(int argc, char** argv, int reportFd)
{
    Report report(reportFd);
    int status = kOutOfMemory;
    try {
        status = runCommandLine(parseCommandLine(argc, argv), report);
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

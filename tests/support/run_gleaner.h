// Runs the built gleaner binary in a fresh temporary directory and collects
// everything it did: standard output, standard error, exit status, and the
// entries it left in its working directory.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "image_builder.h"

namespace testing_support {

// A file's bytes, compared whole but printed short: a failing test shows the
// length and the first bytes of each side, not megabytes of data.
struct FileContent {
    std::string bytes;
    FileContent() = default;
    FileContent(std::string content) : bytes(std::move(content)) {}
    FileContent(const char* content) : bytes(content) {}
    bool operator==(const FileContent&) const = default;
};
void PrintTo(const FileContent& content, std::ostream* os);

using Files = std::map<std::string, FileContent>;

struct RunResult {
    std::string out;
    std::string err;
    int exitStatus = -1;
    // Every entry of the working directory afterwards: a regular file maps to
    // its content, anything else to a marker such as "<directory>".
    Files files;

    // What follows the position report: the walk's and the extractions' lines.
    std::string walkOutput() const;
};

using ByteRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // [start, end)

struct ReadFaults {
    ByteRanges failing = {};    // reads there fail with EIO, as on a card with bad sectors
    ByteRanges slow = {};       // reads that start there wait first
    int slowMilliseconds = 300;
    bool noKernelCopy = false;  // copy_file_range is refused, as some file systems do
    std::int64_t streamFailsAt = -1;  // a stream's reads fail with EIO once it gave this many bytes
    std::string fifoBeforeOpen = {};  // a FIFO of this name appears just before gleaner creates it
    int leaseHeldMilliseconds = 0;    // a write lease, once granted, is held this long
    std::string leaseMarker = {};     // a file made once the lease is held
};

// The gleaner binary under test.
const char* gleanerBinary();

// Variables the child about to run gleaner gets, besides the test's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment that preloads the fault library with `faults` on the
// image at `imagePath`.
Environment readFaultsEnvironment(const ReadFaults& faults, const std::string& imagePath);

// Sets it in a child that is about to run gleaner and that has no other
// thread (setenv allocates, and a fork of a process with threads may not).
void preloadReadFaults(const ReadFaults& faults, const std::string& imagePath);
// The same environment as assignments that a shell command can stand before
// gleaner alone ("LD_PRELOAD=... GLEANER_TEST_...=... "), so that the
// script's other programs run as they are.
std::string readFaultsAssignments(const ReadFaults& faults, const std::string& imagePath);

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The image lives beside the working directory, never inside it.
    std::filesystem::path imagePath() const { return root_ / "image.img"; }
    std::filesystem::path workDir() const { return root_ / "work"; }

    RunResult run(const ImageBuilder& image);
    RunResult runWithArguments(const std::vector<std::string>& arguments);
    // Runs with something done in the child just before exec (a resource
    // limit, say), and with `environment` added. What the child does must
    // not allocate: the test may have threads of its own, and a fork copies
    // only the one, with whatever locks the others held.
    RunResult runWithArguments(const std::vector<std::string>& arguments, const std::function<void()>& inChild,
                               const Environment& environment = {});
    // Runs on the image as a stream: the image's bytes are written into a
    // pipe that is gleaner's standard input (named as /dev/stdin), or into a
    // FIFO named as the image.
    RunResult runFromPipe(const ImageBuilder& image);
    RunResult runFromPipe(const ImageBuilder& image, const std::function<void()>& inChild);
    // The same with options before the image's name, and an environment.
    RunResult runFromPipe(const ImageBuilder& image, const std::vector<std::string>& options);
    RunResult runFromPipe(const ImageBuilder& image, const std::vector<std::string>& options,
                          const std::function<void()>& inChild, const Environment& environment = {});
    RunResult runFromFifo(const ImageBuilder& image);
    // Runs on the image with its reads disturbed as `faults` says.
    RunResult runWithReadFaults(const ImageBuilder& image, const ReadFaults& faults);
    // Runs a bash script in the working directory, with $GLEANER naming the
    // binary: for the ways a user's shell feeds it.
    RunResult runScript(const std::string& script);
    // Runs `command` (a program's path, then its arguments) as gleaner is run.
    RunResult runProgram(const std::vector<std::string>& command, const std::function<void()>& inChild,
                         const Environment& environment = {});

    // The next runs may need a byte of a stream that went by unkept.
    void expectPassedBytes() { passedBytesExpected_ = true; }

private:
    std::filesystem::path root_;
    bool passedBytesExpected_ = false;
};

Files directoryEntries(const std::filesystem::path& directory);
// The same for everything below `directory`, by path from it ("DIR/A.TXT").
Files directoryTree(const std::filesystem::path& directory);

std::string readFile(const std::filesystem::path& path);

// The fixed opening of every run: the banner and its empty line. Inline, so it
// is initialised before the test files' own constants that build on it.
inline const std::string kBanner =
    "gleaner: extracts the root directory of a FAT12 volume found inside a raw image\n\n";
// The same for a run with options, which looks for every FAT type unless -F says otherwise.
inline const std::string kOptionsBanner = "gleaner: extracts the files of a FAT volume found inside a raw image\n\n";

// An entry's two report lines, and the walk's closing line.
inline std::string grabbed(const std::string& name, std::size_t size)
{
    return "Grabbing file " + name + "\nFile size: " + std::to_string(size) + "\n";
}
inline const std::string kEndLine = "Reached end of root directory.\n";

}  // namespace testing_support

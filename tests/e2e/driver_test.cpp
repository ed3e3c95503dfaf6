// Whole runs as a user sees them: the report, the exit status and the files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

// Whole runs of the tool are checked against complete texts, so a changed word, number or blank
// line in the report fails a test. The first tests spell out the report for a floppy and for a
// card volume; the next ones cover arguments, images that cannot be opened and a report that
// cannot be written. This text is what standard output holds whenever the image cannot be opened.
// The reason goes to standard error alone, which is why the tests compare the two streams
// separately.
const std::string kUsageFailure =
    kBanner +
    "Could not open input file.\n"
    "\n"
    "Usage: gleaner <image.iso>\n"
    "Example: gleaner C:\\camera\\flash-image.iso\n";

TEST(Run, FloppyVolumeAtTheImageStartIsReportedAndExtracted)
{
    Sandbox sandbox;
    // 512 + 512 + 276 bytes, so the last cluster is only partly used.
    const std::string notes = patternBytes(1300, 1);  // three clusters of 512
    ImageBuilder image(VolumeLayout::floppy());
    image.addFile("README.TXT", "hello, floppy\n").addFile("NOTES.BIN", notes);

    const RunResult run = sandbox.run(image);

    // The positions follow from the fields printed above them. One reserved sector puts the FAT at
    // 512; two FATs of 9 sectors add 9216 and give 9728 for the root; 224 entries of 32 bytes add
    // 7168 and give 16896 for the data.
    EXPECT_EQ(run.out, kBanner +
                           "Searching for start of FAT12 filesystem...found it.\n"
                           "\n"
                           "Found what appears to be a valid FAT12 FS at file position 0\n"
                           "Bytes per sector: 512\n"
                           "Sectors per cluster: 1\n"
                           "Reserved Sectors: 1\n"
                           "Total FATs: 2\n"
                           "Max Root Entries: 224\n"
                           "Sectors Per FAT: 9\n"
                           "\n"
                           "FAT is at 512\n"
                           "Root is at 9728\n"
                           "Data is at 16896\n"
                           "\n"
                           "Grabbing file README.TXT\n"
                           "File size: 14\n"
                           "Grabbing file NOTES.BIN\n"
                           "File size: 1300\n"
                           "Reached end of root directory.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"README.TXT", "hello, floppy\n"}, {"NOTES.BIN", notes}}));
}

TEST(Run, CardVolumeBehindThirtyTwoBlocksOfJunk)
{
    Sandbox sandbox;
    const std::string photo = patternBytes(20000, 2);  // 8192 + 8192 + 3616
    ImageBuilder image(VolumeLayout::card());
    // The junk ends exactly where the volume begins, at 32 * 512 = 16384, so the search has to
    // pass over all of it without taking any of it for a boot sector.
    image.putBytes(0, patternBytes(32 * 512, 3));  // whatever precedes the volume
    image.addFile("DSC00001.JPG", photo);

    const RunResult run = sandbox.run(image);

    // The positions count from the start of the image, not of the volume: 16384 + 512 = 16896 for
    // the FAT, 2 * 3 * 512 more for the root at 19968, and 512 * 32 more for the data at 36352.
    EXPECT_EQ(run.out, kBanner +
                           "Searching for start of FAT12 filesystem...found it.\n"
                           "\n"
                           "Found what appears to be a valid FAT12 FS at file position 16384\n"
                           "Bytes per sector: 512\n"
                           "Sectors per cluster: 16\n"
                           "Reserved Sectors: 1\n"
                           "Total FATs: 2\n"
                           "Max Root Entries: 512\n"
                           "Sectors Per FAT: 3\n"
                           "\n"
                           "FAT is at 16896\n"
                           "Root is at 19968\n"
                           "Data is at 36352\n"
                           "\n"
                           "Grabbing file DSC00001.JPG\n"
                           "File size: 20000\n"
                           "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"DSC00001.JPG", photo}}));
}

TEST(Run, OnlyTheFirstArgumentCounts)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a");
    image.writeTo(sandbox.imagePath());

    const RunResult alone = sandbox.runWithArguments({sandbox.imagePath().string()});
    // Once the image is named, neither a path that does not exist nor something that looks like an
    // option may change the report or the status.
    const RunResult withMore = sandbox.runWithArguments({sandbox.imagePath().string(), "/nonexistent", "-x"});

    EXPECT_EQ(withMore.out, alone.out);
    EXPECT_EQ(withMore.exitStatus, 0);
    EXPECT_EQ(withMore.files, (Files{{"A.TXT", "a"}}));
}

struct UnopenableCase : Labelled {
    std::vector<std::string> arguments;
    std::string reason;  // standard error's line: the report itself keeps its fixed text
};

class UnopenableImage : public ::testing::TestWithParam<UnopenableCase> {};

// The report is the same for each case; only standard error tells them apart. With no argument at
// all there is nothing to name, so standard error stays empty.
TEST_P(UnopenableImage, PrintsTheUsageAndTheReasonAndExitsWithOne)
{
    Sandbox sandbox;
    const RunResult run = sandbox.runWithArguments(GetParam().arguments);
    EXPECT_EQ(run.out, kUsageFailure);
    EXPECT_EQ(run.err, GetParam().reason);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.files.empty());
}

// Control bytes in a path are printed as underscores, one for each byte: ESC and the newline give
// one each, while the two bytes C2 9B give two. That literal is split after \x9B because the
// following "2" would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    , UnopenableImage,
    ::testing::Values(
        UnopenableCase{"noArgument", {}, ""},
        UnopenableCase{"missingPath", {"no-such-image.img"},
                       "gleaner: cannot open no-such-image.img: No such file or directory\n"},
        UnopenableCase{"directory", {"."}, "gleaner: cannot open .: it is a directory\n"},
        UnopenableCase{"emptyPath", {""}, "gleaner: cannot open : No such file or directory\n"},
        UnopenableCase{"anOptionAfterTheEndOfOptionsIsAPath", {"--", "--help"},
                       "gleaner: cannot open --help: No such file or directory\n"},
        UnopenableCase{"controlBytesArePrintedHarmless", {"bad\x1b[2J\nname"},
                       "gleaner: cannot open bad_[2J_name: No such file or directory\n"},
        UnopenableCase{"utf8C1ControlIsPrintedHarmless", {"bad\xC2\x9B" "2Jname"},
                       "gleaner: cannot open bad__2Jname: No such file or directory\n"}),
    caseLabel);

// An image that this user may not read: as another user than root, since
// root reads everything.
TEST(UnreadableImage, SaysPermissionDenied)
{
    Sandbox sandbox;
    ImageBuilder().writeTo(sandbox.imagePath());
    ::chmod(sandbox.imagePath().c_str(), 0600);
    // Only root can switch to another user, and the file's owner could read it in spite of mode
    // 0600.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the tool as another user";
    }
    ::chmod(sandbox.workDir().parent_path().c_str(), 0755);
    ::chmod(sandbox.workDir().c_str(), 0777);
    // A copy the other user can reach, wherever the build folder lies.
    const auto binary = sandbox.workDir().parent_path() / "gleaner";
    // The copy goes beside the work folder, in a directory that was just opened to everyone for
    // searching.
    std::filesystem::copy_file(gleanerBinary(), binary);

    // The function runs in the child before the tool starts, so the test itself keeps its rights.
    const RunResult run = sandbox.runProgram({binary.string(), sandbox.imagePath().string()}, [] {
        // The group has to change first, since after setuid the process may no longer change it.
        // If either call fails, the child must not go on as root, which could read the image;
        // status 126 then fails the check for 1 below.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(126);
        }
    });

    EXPECT_EQ(run.out, kUsageFailure);
    EXPECT_EQ(run.err, "gleaner: cannot open " + sandbox.imagePath().string() + ": Permission denied\n");
    EXPECT_EQ(run.exitStatus, 1);
}

}  // namespace

namespace {

// A report that cannot be written (a full disk under a redirection) must not
// pass for a clean run; the files are still extracted.
TEST(Report, ThatCannotBeWrittenIsSaidOnStandardErrorWithStatusThree)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a").addFile("B.TXT", "b");
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [] {
        // Writes to /dev/full fail with "No space left on device". Putting it in place of standard
        // output in the child leaves the test's own output alone.
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
    });

    EXPECT_EQ(run.err, "gleaner: could not write the report: No space left on device\n");
    // Status 3 rather than 1: the image was opened and both files were written, and only the
    // report was lost.
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "a"}, {"B.TXT", "b"}}));
}

}  // namespace

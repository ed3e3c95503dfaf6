// Output files land in the working directory only, replace regular files only,
// and every failure to write one is said and reflected in the exit status.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "run_gleaner.h"
#include "shell.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::string_literals;

ImageBuilder imageWithSlot(const std::string& storedName, const std::string& content)
{
    ImageBuilder image;
    image.addFile("X.TXT", content);
    image.putSlot(0, {storedName, 0x20, 2, static_cast<std::uint32_t>(content.size())});
    return image;
}

// Name bytes that would act on a terminal or the file system: the printed
// name and the file's name are always the same, harmless bytes.
struct NameCase : Labelled {
    std::string stored;  // the 11 name bytes
    std::string shown;   // in the report and as the file's name
};

class HostileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileName, IsPrintedAndCreatedAsTheSameHarmlessName)
{
    const NameCase& c = GetParam();
    Sandbox sandbox;
    const RunResult run = sandbox.run(imageWithSlot(c.stored, "payload"));

    EXPECT_EQ(run.walkOutput(), "Grabbing file " + c.shown + "\nFile size: 7\nReached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{c.shown, "payload"}}));
    // Beside the working directory are only the sandbox's own files.
    std::set<std::string> besideWorkDir;
    for (const auto& [name, content] : directoryEntries(sandbox.workDir().parent_path())) {
        besideWorkDir.insert(name);
    }
    EXPECT_EQ(besideWorkDir, (std::set<std::string>{"image.img", "stderr", "stdout", "work"}));
}

INSTANTIATE_TEST_SUITE_P(
    , HostileName,
    ::testing::Values(NameCase{"terminalEscape", "\x1b[31mRD    ", "_[31mRD"},
                      NameCase{"newlineForgesNoReportLine", "A\nB     TXT", "A_B.TXT"},
                      NameCase{"zeroByteCutsNothing", "Q\0Z     TXT"s, "Q_Z.TXT"},
                      NameCase{"deleteByte", "DEL\x7F    TXT", "DEL_.TXT"},
                      NameCase{"slashesNeverLeaveTheDirectory", "X/../../PWD", "X_.._.._.PWD"},
                      NameCase{"highBytesAndCaseKept", "\x81name   ext", "\x81name.ext"},
                      NameCase{"blankExtensionHasNoDot", "MAKEFILE   ", "MAKEFILE"},
                      NameCase{"utf8C1ControlDrivesNoTerminal", "\xC2\x9B" "31mRD BIN", "__31mRD.BIN"},
                      NameCase{"blankBaseMakesNoHiddenFile", "        GIT", "_.GIT"}),
    caseLabel);

// The image is the one copy of the user's data: an output file that is the
// image under any name is never emptied or written.
struct ImageNameCase : Labelled {
    bool imageInWorkDirectory;  // else a hard link to it stands there
};

class OutputIsTheImage : public ::testing::TestWithParam<ImageNameCase> {};

TEST_P(OutputIsTheImage, IsRefusedAndTheImageStaysAsItWas)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "first").addFile("CARD.IMG", "would overwrite the image").addFile("C.TXT", "third");
    const std::string imageBytes(image.bytes().begin(), image.bytes().end());
    const fs::path inWorkDir = sandbox.workDir() / "CARD.IMG";
    fs::path imagePath = sandbox.imagePath();
    image.writeTo(imagePath);
    if (GetParam().imageInWorkDirectory) {
        fs::rename(imagePath, inWorkDir);
        imagePath = inWorkDir;
    } else {
        fs::create_hard_link(imagePath, inWorkDir);
    }

    const RunResult run = sandbox.runWithArguments({imagePath.string()});

    EXPECT_EQ(run.walkOutput(), "Grabbing file A.TXT\nFile size: 5\n"
                                "Grabbing file CARD.IMG\nFile size: 25\n"
                                "Could not create output file: it is the image being read\n"
                                "Grabbing file C.TXT\nFile size: 5\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "first"}, {"CARD.IMG", imageBytes}, {"C.TXT", "third"}}));
    EXPECT_TRUE(readFile(imagePath) == imageBytes);
}

INSTANTIATE_TEST_SUITE_P(, OutputIsTheImage,
                         ::testing::Values(ImageNameCase{"underItsOwnName", true}, ImageNameCase{"throughAHardLink", false}),
                         caseLabel);

// Through a pipe, process substitution or a loop device the image is another
// file to this run, yet the program that reads it for the run still has it
// open: such a file is never emptied.
ImageBuilder cardHoldingItsOwnName()
{
    ImageBuilder image;
    image.addFile("CARD.IMG", "would overwrite the image").addFile("C.TXT", "third");
    // Well past a pipe's buffer and what the run reads ahead of it (5 MiB in
    // all): cat still has it open.
    return image.resize(16 << 20);
}

const std::string kHeldOpenWalk = "Grabbing file CARD.IMG\nFile size: 25\n"
                                  "Could not create output file: another program has that file open "
                                  "(it may be the image being read)\n"
                                  "Grabbing file C.TXT\nFile size: 5\n"
                                  "Reached end of root directory.\n";

class ImageFedThrough : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageFedThrough, IsNotEmptiedWhileTheFeederHasItOpen)
{
    Sandbox sandbox;
    const ImageBuilder image = cardHoldingItsOwnName();
    image.writeTo(sandbox.workDir() / "CARD.IMG");

    const RunResult run = sandbox.runScript(GetParam());

    EXPECT_EQ(run.walkOutput(), kHeldOpenWalk);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(run.files.at("CARD.IMG") == std::string(image.bytes().begin(), image.bytes().end()));
    EXPECT_EQ(run.files.at("C.TXT"), "third");
}

INSTANTIATE_TEST_SUITE_P(, ImageFedThrough,
                         ::testing::Values("cat CARD.IMG | \"$GLEANER\" /dev/stdin", "\"$GLEANER\" <(cat CARD.IMG)"),
                         [](const auto& info) { return info.index == 0 ? "pipe" : "processSubstitution"; });

TEST(ImageHeldOpen, IsNotEmptiedThroughALoopDevice)
{
    Sandbox sandbox;
    const ImageBuilder image = cardHoldingItsOwnName();
    image.writeTo(sandbox.workDir() / "CARD.IMG");
    const ShellResult attached =
        runShell("losetup --find --show --read-only " + shellQuoted(sandbox.workDir() / "CARD.IMG"));
    if (attached.status != 0) {
        GTEST_SKIP() << "no loop device here: " << attached.output;
    }
    const std::string device = attached.output.substr(0, attached.output.find('\n'));

    const RunResult run = sandbox.runWithArguments({device});
    mustRunShell("losetup --detach " + shellQuoted(device));

    EXPECT_EQ(run.walkOutput(), kHeldOpenWalk);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(run.files.at("CARD.IMG") == std::string(image.bytes().begin(), image.bytes().end()));
}

// A file of an earlier run (or any other) is replaced, not numbered: only the
// run's own files get numbered names.
TEST(OutputFile, AnExistingRegularFileIsReplaced)
{
    Sandbox sandbox;
    std::ofstream(sandbox.workDir() / "A.TXT") << "an older and much longer content";
    ImageBuilder image;
    image.addFile("A.TXT", "new");

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 3) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "new"}}));
}

// Something of the output's name that is not a regular file is left as it is.
struct PlantedCase : Labelled {
    std::function<void(const fs::path&)> plant;
    std::string marker;
    std::string reason;
};

class PlantedName : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedName, IsLeftUntouchedAndReported)
{
    const PlantedCase& c = GetParam();
    Sandbox sandbox;
    const fs::path outside = sandbox.workDir().parent_path() / "outside.txt";
    std::ofstream(outside) << "not the image's to change";
    c.plant(sandbox.workDir() / "A.TXT");
    ImageBuilder image;
    image.addFile("A.TXT", "payload").addFile("B.TXT", "next");

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), "Grabbing file A.TXT\nFile size: 7\n"
                                "Could not create output file: " + c.reason + "\n"
                                "Grabbing file B.TXT\nFile size: 4\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", c.marker}, {"B.TXT", "next"}}));
    EXPECT_EQ(readFile(outside), "not the image's to change");
}

INSTANTIATE_TEST_SUITE_P(
    , PlantedName,
    ::testing::Values(
        PlantedCase{"symbolicLink", [](const fs::path& p) { fs::create_symlink("../outside.txt", p); }, "<symlink>",
                    "a symbolic link of that name is in the way"},
        PlantedCase{"danglingLink", [](const fs::path& p) { fs::create_symlink("../created-by-link.txt", p); },
                    "<symlink>", "a symbolic link of that name is in the way"},
        PlantedCase{"directory", [](const fs::path& p) { fs::create_directory(p); }, "<directory>",
                    "a directory of that name is in the way"},
        PlantedCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "<special>",
                    "a FIFO, socket or device of that name is in the way"}),
    caseLabel);

// A FIFO that takes the name between the check and the open.
TEST(OutputFile, AFifoThatAppearsJustBeforeTheOpenIsReportedLikeAnother)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "payload").addFile("B.TXT", "next");
    ReadFaults faults;
    faults.fifoBeforeOpen = "A.TXT";

    const RunResult run = sandbox.runWithReadFaults(image, faults);

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 7) +
                                    "Could not create output file: a FIFO, socket or device of that name is in the way\n" +
                                    grabbed("B.TXT", 4) + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "<special>"}, {"B.TXT", "next"}}));
}

// On one thread or on eight, where the file's copy fails on another thread.
TEST(OutputFile, AFailedWriteIsReportedAndTheWalkGoesOn)
{
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        Sandbox sandbox;
        ImageBuilder image;
        image.addFile("BIG.BIN", patternBytes(5000, 31)).addFile("SMALL.TXT", "fits");
        image.writeTo(sandbox.imagePath());

        // A disk that holds 2048 bytes a file: the first write past that fails,
        // and the signal that comes with it (SIGXFSZ) does not end the run.
        const RunResult run = sandbox.runWithArguments({"-j", jobs, sandbox.imagePath().string()}, [] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{2048, 2048};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });

        EXPECT_EQ(run.walkOutput(), "Grabbing file BIG.BIN\nFile size: 5000\n"
                                    "Could not write output file: File too large\n"
                                    "Grabbing file SMALL.TXT\nFile size: 4\n"
                                    "Reached end of root directory.\n");
        EXPECT_EQ(run.exitStatus, 3);
        EXPECT_EQ(run.files.at("SMALL.TXT"), "fits");
        EXPECT_EQ(run.files.at("BIG.BIN"), patternBytes(5000, 31).substr(0, 2048));
    }
}

}  // namespace

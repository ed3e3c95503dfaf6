// Output files land in the working directory only, replace regular files only,
// and every failure to write one is said and reflected in the exit status.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "run_gleaner.h"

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

TEST(OutputName, SlashesBecomeUnderscoresAndNothingLeavesTheDirectory)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(imageWithSlot("X/../../PWD", "payload"));

    EXPECT_EQ(run.walkOutput(), "Grabbing file X_.._.._.PWD\nFile size: 7\nReached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"X_.._.._.PWD", "payload"}}));
    // Beside the working directory are only the sandbox's own files.
    EXPECT_EQ(directoryEntries(sandbox.workDir().parent_path()).size(), 4u);
}

TEST(OutputName, IsCutAtTheFirstZeroByteButReportedWhole)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(imageWithSlot("AB\0CD   TXT"s, "zero"));

    EXPECT_EQ(run.walkOutput(), "Grabbing file AB\0CD.TXT\nFile size: 4\nReached end of root directory.\n"s);
    EXPECT_EQ(run.files, (Files{{"AB", "zero"}}));
}

TEST(OutputName, HighBytesAndCaseAreKept)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(imageWithSlot("\x05\x81name  ext", "bytes"));

    EXPECT_EQ(run.files, (Files{{"\x05\x81name.ext", "bytes"}}));
    EXPECT_EQ(run.exitStatus, 0);
}

TEST(OutputFile, AnExistingRegularFileIsReplaced)
{
    Sandbox sandbox;
    std::ofstream(sandbox.workDir() / "A.TXT") << "an older and much longer content";
    ImageBuilder image;
    image.addFile("A.TXT", "new");

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "new"}}));
}

// Something of the output's name that is not a regular file is left as it is.
struct PlantedCase {
    const char* label;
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
                    "Too many levels of symbolic links"},
        PlantedCase{"danglingLink", [](const fs::path& p) { fs::create_symlink("../created-by-link.txt", p); },
                    "<symlink>", "Too many levels of symbolic links"},
        PlantedCase{"directory", [](const fs::path& p) { fs::create_directory(p); }, "<directory>", "Is a directory"},
        PlantedCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "<special>", "File exists"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OutputFile, AFailedWriteIsReportedAndTheWalkGoesOn)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("BIG.BIN", patternBytes(5000, 31)).addFile("SMALL.TXT", "fits");
    image.writeTo(sandbox.imagePath());

    // A disk that holds 2048 bytes a file: the first write past that fails.
    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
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

}  // namespace

// The committed sample image: reproducible from its generator, and extracted whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>

#include <cstdlib>

#include "run_gleaner.h"

namespace {

using namespace testing_support;

// Checks the committed sample image from three sides: a fresh run of the generator must reproduce
// it byte for byte, a real extraction must give the expected report, files and modification times,
// and the runs quoted in the README and manual page must equal the program's actual output. Each
// test works in its own Sandbox, so none depends on another's files.
TEST(Sample, CommittedImageIsWhatTheGeneratorWrites)
{
    Sandbox sandbox;
    const auto regenerated = sandbox.workDir() / "regenerated.img";
    const std::string command = std::string(MAKE_SAMPLE_IMAGE) + " " + regenerated.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary images on a mismatch.
    EXPECT_TRUE(readFile(regenerated) == readFile(SAMPLE_IMAGE)) << "run make_sample_image to refresh it";
}

TEST(Sample, ExtractsThreeFilesAndSkipsTheRest)
{
    Sandbox sandbox;
    const RunResult run = sandbox.runWithArguments({SAMPLE_IMAGE});

    EXPECT_EQ(run.walkOutput(), "Skipping directory DCIM\n"
                                "Grabbing file HOLIDA~1.TXT\nFile size: 60\n"
                                "Grabbing file DSC00001.JPG\nFile size: 20000\n"
                                "Grabbing file DSC00002.JPG\nFile size: 12000\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.files.size(), 3u);
    EXPECT_EQ(run.files.at("DSC00002.JPG").bytes.substr(0, 4), "\xFF\xD8\xFF\xE0");
    // The camera's times, read with TZ=UTC.
    for (const auto& [name, seconds] : {std::pair{"HOLIDA~1.TXT", 1784149512}, std::pair{"DSC00001.JPG", 1784024588},
                                        std::pair{"DSC00002.JPG", 1784024680}}) {
        struct stat info {};
        ASSERT_EQ(::stat((sandbox.workDir() / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, seconds) << name;
    }
}

// The example run that the README and the manual page show, cut out of each.
std::string documentedRun(const std::string& document, const std::string& opening, const std::string& closing)
{
    const auto start = document.find(opening);
    if (start == std::string::npos) {
        // Returned as text so that a reworded document shows up in the failed comparison.
        return "(no example run found)";
    }
    const auto from = start + opening.size();
    // The search starts past the opening because the README's opening itself ends with the closing
    // fence. With "ab[cd]" and brackets as marks, from is 3, the closing is at 5, and 2 characters
    // are taken.
    return document.substr(from, document.find(closing, from) - from);
}

TEST(Sample, TheDocumentedRunIsTheRealOne)
{
    Sandbox sandbox;
    const RunResult run = sandbox.runWithArguments({SAMPLE_IMAGE});
    const std::string readme = readFile(std::string(SOURCE_DIR) + "/README.md");
    const std::string manual = readFile(std::string(SOURCE_DIR) + "/doc/gleaner.1");

    EXPECT_EQ(documentedRun(readme, "sample`):\n\n```\n", "```\n"), run.out);
    EXPECT_EQ(documentedRun(manual, "$ gleaner ../card.img\n", ".EE\n"), run.out);
}

}  // namespace

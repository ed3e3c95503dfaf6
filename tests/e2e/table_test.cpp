// The allocation table as the extraction sees it on real volume sizes.
#include <gtest/gtest.h>

#include <functional>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

// The largest FAT12 volume: 4084 clusters, numbered 2 to 4085, 512 bytes each.
VolumeLayout fullSizeVolume()
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = 16;
    layout.sectorsPerFat = 12;  // 4086 entries need 6129 bytes
    return layout.withDataClusters(4084);
}

TEST(Table, ChainsRunThroughTheWholeTwelveBitRange)
{
    Sandbox sandbox;
    // Past the first 1536 table bytes, across cluster 1023/1024, and through
    // 4080 to 4085, which are ordinary clusters on a volume this size.
    const std::vector<std::int32_t> chain{1023, 1024, 2000, 4079, 4080, 4081, 4082, 4083, 4084, 4085};
    const std::string content = patternBytes(chain.size() * 512 - 3, 21);
    ImageBuilder image(fullSizeVolume());
    image.addFile("HIGH.BIN", content, chain).addFile("LOW.BIN", "low", {2});

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), "Grabbing file HIGH.BIN\nFile size: 5117\n"
                                "Grabbing file LOW.BIN\nFile size: 3\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"HIGH.BIN", content}, {"LOW.BIN", "low"}}));
}

TEST(Table, IsReadFromTheFirstCopyEvenWhenTheSecondDiffers)
{
    Sandbox sandbox;
    const std::string content = patternBytes(3 * 512, 22);
    ImageBuilder image;  // floppy: 9 sectors a copy
    image.addFile("A.BIN", content, {2, 3, 4});
    // Spoil the second copy's entry of cluster 2.
    image.putBytes(image.fatPosition() + 9 * 512 + 3, std::string(1, '\0'));

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.BIN", content}}));
}

// An image cut short ahead of the data says where it ends: in the table (its
// missing entries read as free), or at or before the root, or inside it.
struct CutCase : Labelled {
    std::function<std::int64_t(const ImageBuilder&)> cutAt;
    std::string walk;
};

const std::string kTableCut = "Warning: the image ends inside the allocation table.\n";
const std::string kRootMissing = "Warning: the image ends before the root directory.\n";

class CutAheadOfTheData : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAheadOfTheData, SaysWhereTheImageEndsFromAFileAndFromAStream)
{
    ImageBuilder image;
    image.addFile("A.TXT", "first");
    image.resize(GetParam().cutAt(image));
    Sandbox asFile;
    Sandbox asPipe;

    const RunResult file = asFile.run(image);
    const RunResult pipe = asPipe.runFromPipe(image);

    EXPECT_EQ(file.walkOutput(), GetParam().walk);
    EXPECT_EQ(file.exitStatus, 3);
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.exitStatus, 3);
}

INSTANTIATE_TEST_SUITE_P(
    , CutAheadOfTheData,
    ::testing::Values(
        CutCase{"insideTheTable", [](const ImageBuilder& i) { return i.fatPosition() + 100; }, kTableCut + kRootMissing},
        CutCase{"atTheTable", [](const ImageBuilder& i) { return i.fatPosition(); }, kTableCut + kRootMissing},
        CutCase{"atTheRoot", [](const ImageBuilder& i) { return i.rootPosition(); }, kRootMissing},
        CutCase{"insideTheRoot", [](const ImageBuilder& i) { return i.rootPosition() + 40; },
                grabbed("A.TXT", 5) + "Warning: only 0 of 5 bytes could be recovered.\n" +
                    "Warning: the image ends inside the root directory.\n"}),
    caseLabel);

}  // namespace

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

// A FAT32 table of 4.8 MB, a card of 1.2 million clusters that holds two
// files: it is read a block at a time as the chains need it, so that a
// read error in the table is met where a file's chain crosses it, and said
// there, once; a chain elsewhere never notices it. The table read whole
// would have said it before the walk.
TEST(Table, ALargeOneIsReadAsTheChainsNeedIt)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32(10240).withDataClusters(1200000));
    const std::string low = patternBytes(3 * 512, 41);
    const std::string far = patternBytes(4 * 512, 42);
    image.addFile("LOW.BIN", low, {100, 101, 102});
    image.addFile("FAR.BIN", far, {20000, 20001, 20002, 20003});
    image.addFile("LATE.BIN", low, {103, 104, 105});
    image.writeTo(sandbox.imagePath());
    // The table's second block of 64 KiB: FAR.BIN's entries.
    const std::int64_t block = image.fatPosition() + 65536;
    ReadFaults faults;
    faults.failing = {{block, block + 65536}};

    const std::string path = sandbox.imagePath().string();
    const RunResult run =
        sandbox.runWithArguments({"-F", "32", path}, [] {}, readFaultsEnvironment(faults, path));

    EXPECT_EQ(run.walkOutput(), grabbed("LOW.BIN", low.size()) +
                                    "Warning: part of the allocation table could not be read.\n" +
                                    grabbed("FAR.BIN", far.size()) +
                                    "Warning: only 512 of 2048 bytes could be recovered.\n" +
                                    grabbed("LATE.BIN", low.size()) + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files.at("LOW.BIN"), low);
    EXPECT_EQ(run.files.at("LATE.BIN"), low);
    EXPECT_EQ(run.files.at("FAR.BIN"), far.substr(0, 512));
}

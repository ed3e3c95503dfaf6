// -F: which FAT types a run looks for, what its search says, and FAT16 and
// FAT32 volumes made with the image builder where a table's width or a
// root's chain is the point.
#include <gtest/gtest.h>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

const std::string kNoTypes =
    "Could not open input file.\n\nUsage: gleaner <image.iso>\nExample: gleaner C:\\camera\\flash-image.iso\n";
const std::string kTypesComplaint = "gleaner: -F takes 12, 16, 32 or all (gleaner --help lists the options)\n";

struct TypesCase : Labelled {
    std::vector<std::string> options;
    std::string err;
    int exitStatus;
};

class FatTypesOption : public ::testing::TestWithParam<TypesCase> {};

TEST_P(FatTypesOption, TakesAListOfTheThreeTypesOrAll)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a", {2});
    image.writeTo(sandbox.imagePath());
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back(sandbox.imagePath().string());

    const RunResult run = sandbox.runWithArguments(arguments);

    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
    if (GetParam().exitStatus == 1) {
        EXPECT_EQ(run.out, kBanner + kNoTypes);
    }
}

INSTANTIATE_TEST_SUITE_P(, FatTypesOption,
                         ::testing::Values(TypesCase{"twelve", {"-F", "12"}, "", 0},
                                           TypesCase{"aList", {"-F", "16,12"}, "", 0},
                                           TypesCase{"all", {"--fat=all"}, "", 0},
                                           TypesCase{"everyTypeListed", {"-F", "12,16,32"}, "", 0},
                                           TypesCase{"anotherNumber", {"-F", "8"}, kTypesComplaint, 1},
                                           TypesCase{"empty", {"-F", ""}, kTypesComplaint, 1},
                                           TypesCase{"aTrailingComma", {"-F", "12,"}, kTypesComplaint, 1},
                                           TypesCase{"allInAList", {"-F", "all,12"}, kTypesComplaint, 1},
                                           TypesCase{"aName", {"-F", "FAT32"}, kTypesComplaint, 1},
                                           TypesCase{"missing", {"-F"}, kTypesComplaint, 1}),
                         caseLabel);

TEST(FatTypesSearch, NamesTheTypesLookedForAndTheOneSeen)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a", {2});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "16,32", sandbox.imagePath().string()});

    EXPECT_EQ(run.out, kBanner +
                           "Searching for start of FAT filesystem...not found.\n\n"
                           "No FAT16 or FAT32 boot sector was found on any 512-byte boundary of the image.\n"
                           "A FAT12 boot sector was seen at file position 0; gleaner -F 12 reads it.\n");
    EXPECT_EQ(run.exitStatus, 2);
}

// A FAT16 table's entries are 16 bits: a chain through cluster 5000, which
// no 12-bit entry could name.
TEST(Fat16Volume, FollowsChainsThroughSixteenBitEntries)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat16(40));
    const std::string content = patternBytes(1500, 6);
    image.addFile("BIG.BIN", content, {5000, 5001, 3});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "16", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("BIG.BIN", 1500) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"BIG.BIN", content}}));
}

// A FAT32 root is a chain: its second cluster's files come out too, and
// with -l and through a pipe the same.
TEST(Fat32Volume, WalksItsRootAlongItsChain)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32());
    image.setChain({2, 3});
    image.putFile(image.folderSlotPosition(2, 0), "A.TXT", "in the first", {10});
    for (int slot = 1; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(2, slot), {std::string(11, ' '), 0x20, 0, 0});
    }
    image.putFile(image.folderSlotPosition(3, 0), "B.TXT", "in the second", {11});
    image.resize(image.clusterPosition(12));
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "32", sandbox.imagePath().string()});
    Sandbox piped;
    const RunResult fromPipe = piped.runFromPipe(image, std::vector<std::string>{"-F", "32"});

    EXPECT_NE(run.out.find("Max Root Entries: 0\nSectors Per FAT: 4\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 12) + grabbed("B.TXT", 13) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "in the first"}, {"B.TXT", "in the second"}}));
    EXPECT_EQ(fromPipe.out, run.out);
    EXPECT_EQ(fromPipe.files, run.files);
}

// Bytes 20 and 21 of an entry are FAT32's high half of its first cluster;
// on FAT12 they mean nothing, and change nothing.
TEST(Fat12Volume, IgnoresTheHighHalfOfAFirstCluster)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "twelve", {2});
    image.putBytes(image.rootPosition() + 20, "\x01\x00");
    image.writeTo(sandbox.imagePath());

    const RunResult plain = sandbox.runWithArguments({sandbox.imagePath().string()});
    const RunResult everyType = sandbox.runWithArguments({"-F", "all", sandbox.imagePath().string()});

    EXPECT_EQ(plain.files, (Files{{"A.TXT", "twelve"}}));
    EXPECT_EQ(everyType.files, (Files{{"A.TXT", "twelve"}}));
}

}  // namespace

// A failing card: reads that fail in the middle of the image cost only the
// bytes they cover, are said as such, and never pass for the image's end.
#include <gtest/gtest.h>

#include <functional>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

using BadRanges = ByteRanges;

const std::string kFound = "Searching for start of FAT12 filesystem...found it.\n";

std::string passedOver(int blocks)
{
    return "Warning: " + std::to_string(blocks) +
           " of the image's 512-byte blocks could not be read and were passed over.\n";
}

// The card volume (8 KiB clusters) behind 32 blocks of junk, with three files.
ImageBuilder cardWithThreeFiles()
{
    ImageBuilder image(VolumeLayout::card());
    image.putBytes(0, patternBytes(32 * 512, 3));
    image.addFile("A.TXT", "first file").addFile("B.BIN", patternBytes(20000, 4)).addFile("C.TXT", "third");
    return image;
}

const std::string kB = patternBytes(20000, 4);
const Files kAllThree{{"A.TXT", "first file"}, {"B.BIN", kB}, {"C.TXT", "third"}};

struct ReadErrorCase : Labelled {
    std::function<ImageBuilder()> image;
    std::function<BadRanges(const ImageBuilder&)> bad;
    std::string output;  // the search's cases: from its line on; the later phases': the walk's part
    Files files;
    int exitStatus;
};

// What every case checks besides the report: no word on standard error, the
// status, the files.
RunResult runAndCheck(const ReadErrorCase& c)
{
    Sandbox sandbox;
    const ImageBuilder image = c.image();
    const RunResult run = sandbox.runWithReadFaults(image, {c.bad(image)});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.files, c.files);
    return run;
}

// Read errors met by the search: the report from the search's line on.
class SearchReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(SearchReadError, LosesOnlyWhatItCoversAndSaysSo)
{
    const RunResult run = runAndCheck(GetParam());
    EXPECT_EQ(run.out.substr(0, kBanner.size() + GetParam().output.size()), kBanner + GetParam().output);
}

// Read errors met by the table load, the walk and the copies: the walk's part.
class LaterReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(LaterReadError, LosesOnlyWhatItCoversAndSaysSo)
{
    EXPECT_EQ(runAndCheck(GetParam()).walkOutput(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    , SearchReadError,
    ::testing::Values(
        // Two bad blocks ahead of the volume: the search reads around them.
        ReadErrorCase{"searchPassesOverBadBlocks", cardWithThreeFiles,
                      [](const ImageBuilder&) { return BadRanges{{5 * 512, 7 * 512}}; },
                      kFound + passedOver(2) + "\nFound what appears to be a valid FAT12 FS at file position 16384\n",
                      kAllThree, 3},
        // A bad block in a later chunk is never read, so never counted.
        ReadErrorCase{"blocksBehindTheBootSectorAreNotCounted", cardWithThreeFiles,
                      [](const ImageBuilder& i) {
                          return BadRanges{{3 * 512, 3 * 512 + 1}, {i.clusterPosition(40), i.clusterPosition(41)}};
                      },
                      kFound + passedOver(1) + "\nFound what appears to be a valid FAT12 FS at file position 16384\n",
                      kAllThree, 3},
        // The bad block lies in the same read-ahead chunk as the boot sector, behind it.
        ReadErrorCase{"badBlockJustBehindTheBootSector", cardWithThreeFiles,
                      [](const ImageBuilder&) { return BadRanges{{40 * 512, 41 * 512}}; },
                      kFound + "\nFound what appears to be a valid FAT12 FS at file position 16384\n",
                      kAllThree, 0},
        // Past the stripes that one reader reads alone, where readers share the
        // search on a machine of more than one core (the rule with eight readers
        // forced is the block search's own test): blocks ahead of the volume
        // count, whichever reader met them; one behind it does not.
        ReadErrorCase{"badBlocksAcrossManyReaders",
                      [] {
                          ImageBuilder image(VolumeLayout::cardAt(20 << 20));
                          image.addFile("A.TXT", "first file").addFile("B.BIN", kB).addFile("C.TXT", "third");
                          return image.resize(24 << 20);
                      },
                      [](const ImageBuilder&) {
                          return BadRanges{{(1 << 20), (1 << 20) + 1024},
                                           {(10 << 20) + 3 * 512, (10 << 20) + 4 * 512},
                                           {(15 << 20) + 700, (15 << 20) + 701},
                                           {23 << 20, (23 << 20) + 512}};
                      },
                      kFound + passedOver(4) + "\nFound what appears to be a valid FAT12 FS at file position 20971520\n",
                      kAllThree, 3},
        ReadErrorCase{"notFoundAfterBadBlocksKeepsStatusTwo", [] { return ImageBuilder().resize(0).resize(64 * 512); },
                      [](const ImageBuilder&) { return BadRanges{{0, 512}, {63 * 512, 64 * 512}}; },
                      "Searching for start of FAT12 filesystem...not found.\n" + passedOver(2) +
                          "\nNo FAT12 boot sector was found on any 512-byte boundary of the image.\n",
                      {}, 2}),
    caseLabel);

INSTANTIATE_TEST_SUITE_P(
    , LaterReadError,
    ::testing::Values(
        // Table bytes that cannot be read are free entries: B's chain stops at its first cluster.
        ReadErrorCase{"unreadableTablePartEndsTheChainsThatNeedIt",
                      [] {
                          ImageBuilder image(VolumeLayout::card());
                          image.addFile("A.TXT", "first file", {2}).addFile("B.BIN", patternBytes(20000, 4), {3, 700, 4});
                          return image;
                      },
                      [](const ImageBuilder& i) {
                          const std::int64_t entryOf700 = i.fatPosition() + 700 * 3 / 2;
                          return BadRanges{{entryOf700 - 10, entryOf700 + 10}};
                      },
                      "Warning: part of the allocation table could not be read.\n" + grabbed("A.TXT", 10) +
                          grabbed("B.BIN", 20000) + "Warning: only 16384 of 20000 bytes could be recovered.\n" + kEndLine,
                      (Files{{"A.TXT", "first file"}, {"B.BIN", patternBytes(20000, 4).substr(0, 16384)}}), 3},
        // A bad root sector takes its sixteen slots; the walk goes on behind it.
        ReadErrorCase{"unreadableRootSectorIsPassedOver",
                      [] {
                          ImageBuilder image(VolumeLayout::floppy());
                          image.addFile("A.TXT", "a");
                          for (int slot = 1; slot < 32; ++slot) {
                              image.putSlot(slot, {"\xE5" "ELETED TXT"});
                          }
                          image.putSlot(20, {shortName("LOST.TXT"), 0x20, 5, 4});
                          return image.addFile("C.TXT", "c");
                      },
                      [](const ImageBuilder& i) {
                          return BadRanges{{i.rootPosition() + 512 + 100, i.rootPosition() + 512 + 101}};
                      },
                      grabbed("A.TXT", 1) + "Warning: a root directory sector at byte 10240 could not be read.\n" +
                          grabbed("C.TXT", 1) + kEndLine,
                      (Files{{"A.TXT", "a"}, {"C.TXT", "c"}}), 3},
        // The file keeps every byte before the first one that cannot be read.
        ReadErrorCase{"copyStopsAtTheFirstUnreadableByte", cardWithThreeFiles,
                      [](const ImageBuilder& i) {
                          const std::int64_t at = i.clusterPosition(4) + 1000;  // B's second cluster
                          return BadRanges{{at, at + 512}};
                      },
                      grabbed("A.TXT", 10) + grabbed("B.BIN", 20000) +
                          "Warning: only 9192 of 20000 bytes could be recovered.\n" + grabbed("C.TXT", 5) + kEndLine,
                      (Files{{"A.TXT", "first file"}, {"B.BIN", kB.substr(0, 9192)}, {"C.TXT", "third"}}), 3}),
    caseLabel);

}  // namespace

// Two entries of one run that come to the same output file: the later one is
// written under a numbered name, and no file of the run replaces another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Each test builds an image, runs the tool on it in a Sandbox and compares the report, the exit
// status and usually the output files with fixed expectations. The parameterized cases carry only
// an image and its expected result; the tests after them need more, such as a work folder that
// already holds a link or a directory. An expected report is joined in entry order: grabbed() for
// the file, writtenAs() right after it if it was given a number, and kEndLine last. Where the raw
// bytes of a name matter, a slot is written directly instead of relying on addFile.
std::string writtenAs(const std::string& name, const std::string& taken)
{
    return "Written as " + name + ": a file of this run already has the name " + taken + ".\n";
}

// The label comes first in each initializer because it belongs to the base. `walk` is compared as
// one string, so the order of its lines counts as much as their text.
struct CollisionCase : Labelled {
    std::function<void(ImageBuilder&)> fill;
    std::string walk;
    Files files;
};

class NumberedName : public ::testing::TestWithParam<CollisionCase> {};

// Both runs share one sandbox, so the second starts with the first run's files in place. Equal
// output shows that only names used within the same run cause a number: a leftover AB.TXT is
// written over, and does not push the entry to AB~2.TXT.
TEST_P(NumberedName, EveryEntryKeepsItsDataAndASecondRunGivesTheSameFiles)
{
    const CollisionCase& c = GetParam();
    Sandbox sandbox;
    ImageBuilder image;
    c.fill(image);

    const RunResult first = sandbox.run(image);
    const RunResult second = sandbox.run(image);

    EXPECT_EQ(first.walkOutput(), c.walk);
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.files, c.files);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    , NumberedName,
    ::testing::Values(
        CollisionCase{"innerSpaceGivesTheSameName",
                      [](ImageBuilder& i) {
                          // X.TXT is there to give "second" a cluster and a chain; its slot is
                          // then overwritten.
                          i.addFile("AB.TXT", "first").addFile("X.TXT", "second");
                          // Slot 1 now points at cluster 3 with size 6, under a name with a space
                          // inside its base. That space is dropped in the output name, so "A B"
                          // and "AB" meet.
                          i.putSlot(1, {"A B     TXT", 0x20, 3, 6});
                      },
                      grabbed("AB.TXT", 5) + grabbed("AB.TXT", 6) + writtenAs("AB~2.TXT", "AB.TXT") + kEndLine,
                      {{"AB.TXT", "first"}, {"AB~2.TXT", "second"}}},
        CollisionCase{"bytesThatBecomeUnderscores",
                      [](ImageBuilder& i) {
                          i.addFile("A_.BIN", "one").addFile("Q.BIN", "two").addFile("R.BIN", "three");
                          // The bytes 0x01 and 0x7F both come out as an underscore, so three
                          // different stored names give A_.BIN. The number counts on from 2 for
                          // each further entry: ~2, then ~3.
                          i.putSlot(1, {"A\x01      BIN", 0x20, 3, 3}).putSlot(2, {"A\x7F      BIN", 0x20, 4, 5});
                      },
                      grabbed("A_.BIN", 3) + grabbed("A_.BIN", 3) + writtenAs("A_~2.BIN", "A_.BIN") +
                          grabbed("A_.BIN", 5) + writtenAs("A_~3.BIN", "A_.BIN") + kEndLine,
                      {{"A_.BIN", "one"}, {"A_~2.BIN", "two"}, {"A_~3.BIN", "three"}}},
        CollisionCase{"noExtensionTakesTheNumberAtTheEnd",
                      [](ImageBuilder& i) {
                          // Without a dot there is no extension to put the number before, so it
                          // goes at the very end.
                          i.addFile("MAKEFILE", "all:").addFile("MAKEFILE", "clean:");
                      },
                      grabbed("MAKEFILE", 4) + grabbed("MAKEFILE", 6) + writtenAs("MAKEFILE~2", "MAKEFILE") +
                          kEndLine,
                      {{"MAKEFILE", "all:"}, {"MAKEFILE~2", "clean:"}}},
        CollisionCase{"blankBases",
                      [](ImageBuilder& i) {
                          i.addFile("A.TXT", "one").addFile("B.TXT", "two");
                          // A base of eight spaces is written as a single underscore, so both
                          // entries come to _.TXT and even the first has a name that is not in its
                          // slot.
                          i.putSlot(0, {"        TXT", 0x20, 2, 3}).putSlot(1, {"        TXT", 0x20, 3, 3});
                      },
                      grabbed("_.TXT", 3) + grabbed("_.TXT", 3) + writtenAs("_~2.TXT", "_.TXT") + kEndLine,
                      {{"_.TXT", "one"}, {"_~2.TXT", "two"}}},
        CollisionCase{"aDuplicatedSlotOfADamagedRoot",
                      [](ImageBuilder& i) {
                          i.addFile("PHOTO.JPG", "jpeg");
                          // Both slots lead to cluster 2 with size 4. The shared chain is no
                          // reason to skip the second entry or to call it damaged: the same bytes
                          // are written twice.
                          i.putSlot(1, {"PHOTO   JPG", 0x20, 2, 4});
                      },
                      grabbed("PHOTO.JPG", 4) + grabbed("PHOTO.JPG", 4) + writtenAs("PHOTO~2.JPG", "PHOTO.JPG") +
                          kEndLine,
                      {{"PHOTO.JPG", "jpeg"}, {"PHOTO~2.JPG", "jpeg"}}},
        CollisionCase{"aNumberedNameTheImageAlsoHolds",
                      [](ImageBuilder& i) {
                          // By the third entry AB~2.TXT is already a file of this run, so the
                          // number moves on to 3.
                          i.addFile("AB.TXT", "one").addFile("AB~2.TXT", "two").addFile("AB.TXT", "three");
                      },
                      grabbed("AB.TXT", 3) + grabbed("AB~2.TXT", 3) + grabbed("AB.TXT", 5) +
                          writtenAs("AB~3.TXT", "AB.TXT") + kEndLine,
                      {{"AB.TXT", "one"}, {"AB~2.TXT", "two"}, {"AB~3.TXT", "three"}}},
        CollisionCase{"aNumberedNameTheImageHoldsLaterKeepsIt",
                      [](ImageBuilder& i) {
                          // Here AB~2.TXT comes after the collision. The second entry must still
                          // avoid it and take ~3, so a number cannot be chosen from the files
                          // written so far alone.
                          i.addFile("AB.TXT", "one").addFile("X.TXT", "two").addFile("AB~2.TXT", "three");
                          i.putSlot(1, {"A B     TXT", 0x20, 3, 3});
                      },
                      grabbed("AB.TXT", 3) + grabbed("AB.TXT", 3) + writtenAs("AB~3.TXT", "AB.TXT") +
                          grabbed("AB~2.TXT", 5) + kEndLine,
                      {{"AB.TXT", "one"}, {"AB~3.TXT", "two"}, {"AB~2.TXT", "three"}}}),
    caseLabel);

// Two names that reach one file (here hard links; on a folder whose names
// ignore case, "ab.txt" and "AB.TXT") are one file of the run.
TEST(CollidingNames, TwoNamesOfOneFileAreOneFileOfTheRun)
{
    Sandbox sandbox;
    // The old content has to be gone afterwards: a file from before the run is overwritten, not
    // kept.
    std::ofstream(sandbox.workDir() / "A.TXT") << "old";
    fs::create_hard_link(sandbox.workDir() / "A.TXT", sandbox.workDir() / "B.TXT");
    ImageBuilder image;
    image.addFile("A.TXT", "first").addFile("B.TXT", "second");

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(),
              grabbed("A.TXT", 5) + grabbed("B.TXT", 6) + writtenAs("B~2.TXT", "B.TXT") + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    // B.TXT reads "first" because writing A.TXT went through the shared link. Had the second entry
    // been written to B.TXT, it would have replaced the data of A.TXT as well.
    EXPECT_EQ(run.files, (Files{{"A.TXT", "first"}, {"B.TXT", "first"}, {"B~2.TXT", "second"}}));
}

// A name that could not be created is not the run's: the next entry of that
// name tries it again, and is refused again, with no number.
TEST(CollidingNames, ANameWhoseCreationFailedIsNotTaken)
{
    Sandbox sandbox;
    fs::create_directory(sandbox.workDir() / "AB.TXT");
    ImageBuilder image;
    image.addFile("AB.TXT", "one").addFile("AB.TXT", "two");

    const RunResult run = sandbox.run(image);

    const std::string refused = "Could not create output file: a directory of that name is in the way\n";
    EXPECT_EQ(run.walkOutput(), grabbed("AB.TXT", 3) + refused + grabbed("AB.TXT", 3) + refused + kEndLine);
    // The status is 3 although the run reached the end of the root, since two files were not
    // written.
    EXPECT_EQ(run.exitStatus, 3);
}

}  // namespace

namespace {

std::u16string repeated(char16_t unit, std::size_t count)
{
    return std::u16string(count, unit);
}

// The count is in characters, not bytes: 125 of a two-byte character make 250 bytes.
std::string repeatedUtf8(const std::string& character, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += character;
    }
    return text;
}

// Two entries that share a long name of 255 bytes: the second's numbered
// name is cut in its base, never inside a character, to fit in 255 bytes,
// and the listing names it as the extraction writes it.
TEST(CollidingNames, ANumberedNameNeverPassesTheLongestNameAFolderHolds)
{
    // 125 two-byte characters and the 5 bytes of "a.txt" give 255 bytes, but only 130 UTF-16
    // units, which fill ten long-name slots of 13 units.
    const std::u16string longName = repeated(u'\u00E9', 125) + u"a.txt";  // 255 bytes in UTF-8
    const std::string first = repeatedUtf8("\xC3\xA9", 125) + "a.txt";
    // "~2.txt" takes 6 bytes and leaves 249 for the base. That is 124 whole characters, or 248
    // bytes, and one byte over; a 125th character would make 256.
    const std::string second = repeatedUtf8("\xC3\xA9", 124) + "~2.txt";  // 254 bytes: no half character
    ImageBuilder image;
    std::int64_t at = image.rootPosition();
    for (const auto& [stored, cluster, content] : {std::tuple{"AAAAAA~1TXT", 2, "one"}, {"AAAAAA~2TXT", 3, "two"}}) {
        // The call returns how many slots it wrote, so `at` moves on to the short entry that must
        // follow them directly. With ten slots that is 320 bytes further on.
        at += 32 * image.putLongNameSlots(at, longName, stored);
        // The short entry uses the same stored name as the call above, because long-name slots
        // carry a checksum of the short name they belong to.
        image.putSlotAt(at, {stored, 0x20, cluster, 3}).putBytes(image.clusterPosition(cluster), content);
        image.setChain({cluster});
        at += 32;
    }
    Sandbox sandbox;
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-L", sandbox.imagePath().string()});
    const RunResult listed = sandbox.runWithArguments({"-L", "-l", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed(first, 3) + grabbed(first, 3) + writtenAs(second, first) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{first, "one"}, {second, "two"}}));
    EXPECT_NE(listed.walkOutput().find("3 " + second + "\n"), std::string::npos) << listed.walkOutput();
}

}  // namespace

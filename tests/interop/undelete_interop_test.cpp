// -u on cards that mkfs.fat formats and mtools fills, whose files mdel then
// deletes: what comes back, under which names, and what each warning says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "card.h"
#include "run_gleaner.h"
#include "shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A floppy that mkfs.fat formats, and mtools fills and deletes from.
struct FloppyCard : Card {
    FloppyCard() { formatFat12("", 1440); }
};

// The size is the one the directory entry records, not the bytes recovered: a file of which
// nothing comes back is still announced with its full size.
std::string deleted(const std::string& name, std::size_t size)
{
    return "Grabbing deleted file " + name + "\nFile size: " + std::to_string(size) + "\n";
}

TEST(Undelete, FilesDeletedWithNothingWrittenAfterComeBackWholeAndNamed)
{
    FloppyCard card;
    card.copyIn("Holiday photo.jpg", patternBytes(2000, 1));
    card.copyIn("DSC00001.JPG", patternBytes(5000, 2));
    card.copyIn("KEEP.TXT", "kept");
    card.remove("Holiday photo.jpg");
    card.remove("DSC00001.JPG");

    const RunResult shortNames = card.run({"-u"});
    const RunResult longNames = card.run({"-u", "-L"});

    EXPECT_EQ(shortNames.walkOutput(),
              grabbed("KEEP.TXT", 4) + deleted("HOLIDA~1.JPG", 2000) + deleted("_SC00001.JPG", 5000) + kEndLine);
    EXPECT_EQ(shortNames.exitStatus, 0);
    EXPECT_EQ(shortNames.files.at("HOLIDA~1.JPG"), patternBytes(2000, 1));
    EXPECT_EQ(shortNames.files.at("_SC00001.JPG"), patternBytes(5000, 2));
    EXPECT_EQ(longNames.walkOutput(), grabbed("KEEP.TXT", 4) + deleted("Holiday photo.jpg", 2000) +
                                          deleted("_SC00001.JPG", 5000) + kEndLine);
    EXPECT_EQ(longNames.files.at("Holiday photo.jpg"), patternBytes(2000, 1));
}

// A later entry takes the first slot of a deleted long name, its last part:
// what is left of the name is no name, but it still restores the short one.
TEST(Undelete, ALongNameWhoseLastPartWasTakenGivesTheRestoredShortName)
{
    FloppyCard card;
    card.copyIn("Photo number 1.jpg", patternBytes(600, 1));
    card.copyIn("Photo number 2.jpg", patternBytes(700, 2));
    card.remove("Photo number 2.jpg");
    card.copyIn("NEW.BIN", "");  // a slot and no cluster

    const RunResult run = card.run({"-u", "-L"});

    EXPECT_EQ(run.walkOutput(), grabbed("Photo number 1.jpg", 600) + grabbed("NEW.BIN", 0) +
                                    deleted("PHOTON~2.JPG", 700) + kEndLine);
    EXPECT_EQ(run.files.at("PHOTON~2.JPG"), patternBytes(700, 2));
}

// mtools takes the first free slot and the first free clusters: a file
// written after two deletions takes the first one's slot, and the second
// one's first cluster.
TEST(Undelete, AFileWhoseFirstClusterWasReusedIsSaidAndNothingOfItWritten)
{
    FloppyCard card;
    card.copyIn("D.BIN", patternBytes(400, 3));     // slot 0, cluster 2
    card.copyIn("BIG.BIN", patternBytes(4000, 5));  // slot 1, clusters 3-10
    card.remove("BIG.BIN");
    card.remove("D.BIN");
    card.copyIn("NEW.BIN", patternBytes(700, 7));   // slot 0, clusters 2-3

    const RunResult run = card.run({"-u"});

    EXPECT_EQ(run.walkOutput(), grabbed("NEW.BIN", 700) + deleted("_IG.BIN", 4000) +
                                    "Warning: deleted file _IG.BIN: its first cluster is in use by another file; "
                                    "nothing recovered.\n" +
                                    kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"NEW.BIN", patternBytes(700, 7)}}));
}

TEST(Undelete, AFragmentedFileComesBackToItsFirstRunAndNamesTheClusterInUse)
{
    FloppyCard card;
    card.copyIn("A.BIN", patternBytes(1024, 3));  // clusters 2-3
    card.copyIn("B.BIN", patternBytes(1024, 4));  // clusters 4-5
    card.remove("A.BIN");
    card.copyIn("C.BIN", patternBytes(2048, 6));  // clusters 2-3, then 6-7
    card.remove("C.BIN");

    const RunResult run = card.run({"-u"});

    EXPECT_EQ(run.walkOutput(), grabbed("B.BIN", 1024) + deleted("_.BIN", 2048) +
                                    "Warning: deleted file _.BIN: cluster 4 is in use by another file; 1024 of 2048 "
                                    "bytes recovered.\n" +
                                    kEndLine);
    EXPECT_EQ(run.files.at("_.BIN"), patternBytes(2048, 6).substr(0, 1024));
}

TEST(Undelete, ADeletedFolderOfPhotosComesBackUnderR)
{
    FloppyCard card;
    card.mtools("mmd -i " + shellQuoted(card.volume) + " ::DCIM");
    card.copyIn("IMG_0001.JPG", patternBytes(3000, 8), "DCIM");
    card.copyIn("IMG_0002.JPG", patternBytes(1500, 9), "DCIM");
    card.mtools("mdeltree -i " + shellQuoted(card.volume) + " ::DCIM");

    const RunResult run = card.run({"-r", "-u"});

    EXPECT_EQ(run.walkOutput(), "Entering directory _CIM\n" + deleted("_CIM/_MG_0001.JPG", 3000) +
                                    deleted("_CIM/_MG_0002.JPG", 1500) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(card.sandbox.workDir() / "_CIM/_MG_0001.JPG"), patternBytes(3000, 8));
    EXPECT_EQ(readFile(card.sandbox.workDir() / "_CIM/_MG_0002.JPG"), patternBytes(1500, 9));
}

TEST(Undelete, AListingWritesNothingAndSaysWhatCanComeBack)
{
    FloppyCard card;
    card.copyIn("A.BIN", patternBytes(1024, 3));
    card.copyIn("B.BIN", patternBytes(1024, 4));
    card.remove("A.BIN");
    card.copyIn("C.BIN", patternBytes(2048, 6));
    card.remove("C.BIN");

    const RunResult run = card.run({"-l", "-u"});

    EXPECT_TRUE(run.walkOutput().find("2048 _.BIN  (deleted, 1024 of 2048 bytes recoverable)\n") != std::string::npos)
        << run.walkOutput();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.files.empty());
}

}  // namespace

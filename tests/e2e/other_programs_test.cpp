// What other programs do while a run goes on: open a file the run is about
// to replace, feed the image and go away, delete a file the run wrote. None
// of it may end the run, cost the image, or cost a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_gleaner.h"
#include "shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kHeldOpen =
    "Could not create output file: another program has that file open (it may be the image being read)\n";
const std::string kHoldsTheVolume =
    "Could not create output file: it holds the volume being read (the image, or a copy of it)\n";

std::string imageBytes(const ImageBuilder& image)
{
    return {image.bytes().begin(), image.bytes().end()};
}

// A viewer that opens the old file while the run holds its lease breaks the
// lease; the kernel's signal for that must not end the run, and the file is
// then one another program has open.
TEST(OtherPrograms, OneThatOpensAFileWhileItsLeaseIsHeldEndsNothing)
{
    Sandbox sandbox;
    std::ofstream(sandbox.workDir() / "A.TXT") << "an older file that a viewer opens";
    ImageBuilder image;
    image.addFile("A.TXT", "new").addFile("B.TXT", "next");
    image.writeTo(sandbox.imagePath());
    ReadFaults faults;
    faults.leaseHeldMilliseconds = 2000;
    faults.leaseMarker = (sandbox.workDir().parent_path() / "lease-held").string();

    const RunResult run = sandbox.runScript(readFaultsAssignments(faults, sandbox.imagePath()) +
                                            "\"$GLEANER\" ../image.img & gleaner=$!\n"
                                            "until [ -e ../lease-held ]; do sleep 0.01; done\n"
                                            "cat A.TXT >/dev/null\n"
                                            "wait $gleaner\n");

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 3) + kHeldOpen + grabbed("B.TXT", 4) + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "an older file that a viewer opens"}, {"B.TXT", "next"}}));
}

// A copy of the dump under an entry's name is the user's data as much as the
// dump is, and nothing but its bytes can tell it: no program has it open, and
// it is another file than the one being read.
ImageBuilder cardHoldingItsOwnName()
{
    ImageBuilder image(VolumeLayout::card());
    image.addFile("CARD.IMG", "would overwrite the copy").addFile("C.TXT", "third");
    return image.resize(3 * 1024 * 1024);
}

class CopyOfTheDump : public ::testing::TestWithParam<const char*> {};

TEST_P(CopyOfTheDump, IsNeverEmptiedWhateverTheSource)
{
    Sandbox sandbox;
    const ImageBuilder image = cardHoldingItsOwnName();
    image.writeTo(sandbox.imagePath());
    image.writeTo(sandbox.workDir() / "CARD.IMG");

    const RunResult run = sandbox.runScript(GetParam());

    EXPECT_EQ(run.walkOutput(), grabbed("CARD.IMG", 24) + kHoldsTheVolume + grabbed("C.TXT", 5) + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(run.files.at("CARD.IMG") == imageBytes(image));
    EXPECT_EQ(run.files.at("C.TXT"), "third");
}

const char* const kSourceNames[] = {"file", "pipe", "processSubstitution"};

INSTANTIATE_TEST_SUITE_P(, CopyOfTheDump,
                         ::testing::Values("\"$GLEANER\" ../image.img", "cat ../image.img | \"$GLEANER\" /dev/stdin",
                                           "\"$GLEANER\" <(cat ../image.img)"),
                         [](const auto& info) { return std::string(kSourceNames[info.index]); });

// A FAT32 dump whose boot sector was wiped is read from its backup, six
// sectors on: a copy of that dump is still told by the backup, where the
// search found it, not by the wiped sector where the volume starts.
TEST(OtherPrograms, ACopyOfADumpReadFromItsBackupBootSectorIsNeverEmptied)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::fat32();
    layout.reservedSectors = 32;
    ImageBuilder image(layout);
    image.putFile(image.folderSlotPosition(2, 0), "CARD.IMG", "would overwrite the copy", {10});
    image.putBytes(50, std::string("\x06\x00", 2));
    const std::string bootSector(image.bytes().begin(), image.bytes().begin() + 512);
    image.putBytes(6 * 512, bootSector).putBytes(0, std::string(512, '\0'));
    image.resize(image.clusterPosition(12)).writeTo(sandbox.imagePath());
    image.writeTo(sandbox.workDir() / "CARD.IMG");

    const RunResult run = sandbox.runWithArguments({"-F", "32", sandbox.imagePath().string()});

    EXPECT_NE(run.out.find("Warning: the boot sector at file position 0 is damaged; its backup at file position 3072 "
                           "is read.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.walkOutput(), grabbed("CARD.IMG", 24) + kHoldsTheVolume + kEndLine);
    EXPECT_TRUE(run.files.at("CARD.IMG") == imageBytes(image));
}

// The dump itself behind a pipe: by the time the walk comes to its name, the
// walk has read a file near the dump's end, so cat may have given its last
// byte and gone. Whether cat still holds it or not, it is never emptied.
TEST(OtherPrograms, TheDumpBehindAPipeWhoseFeederHasGoneIsNeverEmptied)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::card());
    image.addFile("LAST.BIN", patternBytes(5000, 7), {380}).addFile("CARD.IMG", "would overwrite the image");
    image.resize(3 * 1024 * 1024 + 4096);
    image.writeTo(sandbox.workDir() / "CARD.IMG");

    const RunResult run = sandbox.runScript("cat CARD.IMG | \"$GLEANER\" /dev/stdin");

    const std::string before = grabbed("LAST.BIN", 5000) + grabbed("CARD.IMG", 25);
    EXPECT_TRUE(run.walkOutput() == before + kHeldOpen + kEndLine ||
                run.walkOutput() == before + kHoldsTheVolume + kEndLine)
        << run.walkOutput();
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(run.files.at("CARD.IMG") == imageBytes(image));
    EXPECT_EQ(run.files.at("LAST.BIN"), patternBytes(5000, 7));
}

// A folder watcher takes each photo away as it arrives: the file system then
// gives the freed inode to the run's next file, which is new all the same.
TEST(OtherPrograms, AFileDeletedMidRunDoesNotMakeTheNextOneLookLikeItsTwin)
{
    Sandbox sandbox;
    ImageBuilder image;
    // A's second cluster lies far into the stream, so the run waits for it
    // with A's first cluster written.
    image.addFile("A.TXT", patternBytes(1024, 3), {2, 1000}).addFile("B.TXT", "next");
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runScript(
        "{ head -c 300000 ../image.img\n"
        "  until [ \"$(stat -c %s A.TXT 2>/dev/null || echo 0)\" -ge 512 ]; do sleep 0.01; done\n"
        "  stat -c %i A.TXT >../inode-of-a; rm A.TXT\n"
        "  tail -c +300001 ../image.img\n"
        "} | \"$GLEANER\" /dev/stdin\n"
        "status=$?; stat -c %i B.TXT >../inode-of-b; exit $status\n");

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 1024) + grabbed("B.TXT", 4) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"B.TXT", "next"}}));
    const fs::path beside = sandbox.workDir().parent_path();
    if (readFile(beside / "inode-of-a") != readFile(beside / "inode-of-b")) {
        std::cout << "note: this file system did not reuse the inode, so the case ran without its trap\n";
    }
}

}  // namespace

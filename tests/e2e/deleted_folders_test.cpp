// -r -u on deleted folders: whatever names their slots restore to, nothing is
// written outside the output folder, and a live entry gives the same file
// with -u as without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_gleaner.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kDotDot = "..         ";
const std::string kDeletedDot = "\xE5.         ";  // ".." with its first byte deleted

// A deleted folder whose name restores to "..": its entry E5 2E and nine
// spaces at `slot`, with a deleted long-name slot ".." before it whose
// checksum is that of "..", and its free cluster `cluster` beginning with
// "." and "..". Returns the index of the slot after it.
int putDeletedDotDotFolder(ImageBuilder& image, std::int64_t slotPosition, std::int32_t cluster, std::int32_t parent)
{
    const int parts = image.putDeletedLongNameSlots(slotPosition, u"..", kDotDot);
    image.putSlotAt(slotPosition + 32 * parts, {kDeletedDot, 0x10, cluster, 0});
    image.putDotEntries(cluster, parent);
    return parts + 1;
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The root holds a deleted ".." folder, which holds CANARY.TXT and another
// deleted ".." folder, which holds CANARY.TXT too.
ImageBuilder nestedDotDotFolders()
{
    ImageBuilder image;
    image.addFile("LIVE.TXT", "live", {2});
    putDeletedDotDotFolder(image, image.rootPosition() + 32, 10, 0);
    image.putBytes(image.clusterPosition(5), "from the card");
    image.putSlotAt(image.folderSlotPosition(10, 2), {"CANARY  TXT", 0x20, 5, 13});
    putDeletedDotDotFolder(image, image.folderSlotPosition(10, 3), 11, 10);
    image.putBytes(image.clusterPosition(6), "from deeper");
    image.putSlotAt(image.folderSlotPosition(11, 2), {"CANARY  TXT", 0x20, 6, 11});
    return image.resize(image.clusterPosition(12));
}

TEST(DeletedDotDotFolder, IsWrittenInsideTheOutputFolderAtEveryDepth)
{
    for (const char* longNames : {"", "-L"}) {
        SCOPED_TRACE(longNames);
        Sandbox sandbox;
        nestedDotDotFolders().writeTo(sandbox.imagePath());
        writeFile(sandbox.workDir() / "top/mid/CANARY.TXT", "mine");
        writeFile(sandbox.workDir() / "top/CANARY.TXT", "mine too");
        std::vector<std::string> arguments{"-r", "-u", "-C", "top/mid/out", sandbox.imagePath().string()};
        if (*longNames != '\0') {
            arguments.insert(arguments.begin(), longNames);
        }

        const RunResult run = sandbox.runWithArguments(arguments);

        EXPECT_EQ(run.walkOutput(), grabbed("LIVE.TXT", 4) + "Entering directory _.\n" +
                                        "Grabbing deleted file _./CANARY.TXT\nFile size: 13\n" +
                                        "Entering directory _./_.\n" +
                                        "Grabbing deleted file _./_./CANARY.TXT\nFile size: 11\n" + kEndLine);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(directoryTree(sandbox.workDir()), (Files{{"top", "<directory>"},
                                                           {"top/CANARY.TXT", "mine too"},
                                                           {"top/mid", "<directory>"},
                                                           {"top/mid/CANARY.TXT", "mine"},
                                                           {"top/mid/out", "<directory>"},
                                                           {"top/mid/out/LIVE.TXT", "live"},
                                                           {"top/mid/out/_.", "<directory>"},
                                                           {"top/mid/out/_./CANARY.TXT", "from the card"},
                                                           {"top/mid/out/_./_.", "<directory>"},
                                                           {"top/mid/out/_./_./CANARY.TXT", "from deeper"}}));
    }
}

// Inside a live folder that comes before a live file of the root, a deleted
// ".." folder holding a file of that name must not take the live file's name.
TEST(DeletedDotDotFolder, InALiveFolderLeavesEveryLiveFileAsItIs)
{
    ImageBuilder image;
    image.addFolder("SUB", {10});
    image.addFile("LIVE.TXT", "live bytes", {2});
    putDeletedDotDotFolder(image, image.folderSlotPosition(10, 2), 11, 10);
    image.putBytes(image.clusterPosition(5), "deleted bytes");
    image.putSlotAt(image.folderSlotPosition(11, 2), {"LIVE    TXT", 0x20, 5, 13});
    image.resize(image.clusterPosition(12));
    Sandbox live;
    Sandbox withDeleted;
    image.writeTo(live.imagePath());
    image.writeTo(withDeleted.imagePath());

    const RunResult liveRun = live.runWithArguments({"-r", "-L", live.imagePath().string()});
    const RunResult deletedRun = withDeleted.runWithArguments({"-r", "-L", "-u", withDeleted.imagePath().string()});

    EXPECT_EQ(directoryTree(live.workDir()),
              (Files{{"SUB", "<directory>"}, {"LIVE.TXT", "live bytes"}}));
    EXPECT_EQ(directoryTree(withDeleted.workDir()), (Files{{"SUB", "<directory>"},
                                                           {"SUB/_.", "<directory>"},
                                                           {"SUB/_./LIVE.TXT", "deleted bytes"},
                                                           {"LIVE.TXT", "live bytes"}}));
    EXPECT_EQ(liveRun.exitStatus, 0);
    EXPECT_EQ(deletedRun.exitStatus, 0);
    EXPECT_EQ(deletedRun.walkOutput().find("Written as"), std::string::npos) << deletedRun.walkOutput();
}

}  // namespace

namespace {

std::string deletedLines(const std::string& path, std::size_t size)
{
    return "Grabbing deleted file " + path + "\nFile size: " + std::to_string(size) + "\n";
}

// Slots that hold no entry and do not end the folder: names of spaces.
void fillWithBlankSlots(ImageBuilder& image, std::int32_t cluster, int from)
{
    for (int slot = from; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(cluster, slot), {std::string(11, ' '), 0x20, 0, 0});
    }
}

// A live folder of two clusters and a deleted one of two consecutive free
// clusters, each with deleted entries in both clusters.
ImageBuilder twoClusterFolders()
{
    ImageBuilder image;
    image.addFolder("SUB", {10, 11});
    image.putSlotAt(image.folderSlotPosition(10, 2), {"\xE5NE     TXT", 0x20, 5, 3});
    fillWithBlankSlots(image, 10, 3);
    image.putSlotAt(image.folderSlotPosition(11, 0), {"\xE5WO     TXT", 0x20, 6, 3});
    image.putSlot(1, {"\xE5OLD       ", 0x10, 12, 0});
    image.putDotEntries(12, 0);
    image.putSlotAt(image.folderSlotPosition(12, 2), {"\xE5HREE   TXT", 0x20, 7, 5});
    fillWithBlankSlots(image, 12, 3);
    image.putSlotAt(image.folderSlotPosition(13, 0), {"FOUR    TXT", 0x20, 8, 4});
    image.putSlotAt(image.folderSlotPosition(13, 1), {"\xE5IVE    TXT", 0x20, 9, 4});
    image.putBytes(image.clusterPosition(5), "one").putBytes(image.clusterPosition(6), "two");
    image.putBytes(image.clusterPosition(7), "three").putBytes(image.clusterPosition(8), "four");
    image.putBytes(image.clusterPosition(9), "five");
    return image.resize(image.clusterPosition(14));
}

TEST(DeletedEntries, AreFoundInEveryClusterOfTheirFolder)
{
    Sandbox sandbox;
    twoClusterFolders().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", "-u", sandbox.imagePath().string()});
    const RunResult listed = sandbox.runWithArguments({"-r", "-u", "-l", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), "Entering directory SUB\n" + deletedLines("SUB/_NE.TXT", 3) +
                                    deletedLines("SUB/_WO.TXT", 3) + "Entering directory _OLD\n" +
                                    deletedLines("_OLD/FOUR.TXT", 4) + deletedLines("_OLD/_HREE.TXT", 5) +
                                    deletedLines("_OLD/_IVE.TXT", 4) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(directoryTree(sandbox.workDir()), (Files{{"SUB", "<directory>"},
                                                       {"SUB/_NE.TXT", "one"},
                                                       {"SUB/_WO.TXT", "two"},
                                                       {"_OLD", "<directory>"},
                                                       {"_OLD/FOUR.TXT", "four"},
                                                       {"_OLD/_HREE.TXT", "three"},
                                                       {"_OLD/_IVE.TXT", "five"}}));
    for (const char* line : {"3 SUB/_NE.TXT  (deleted)\n", "3 SUB/_WO.TXT  (deleted)\n", "5 _OLD/_HREE.TXT  (deleted)\n",
                             "4 _OLD/_IVE.TXT  (deleted)\n"}) {
        EXPECT_NE(listed.walkOutput().find(line), std::string::npos) << line << " in\n" << listed.walkOutput();
    }
}

}  // namespace

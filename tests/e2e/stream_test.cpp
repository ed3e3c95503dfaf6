// An image that can only be read forward (a pipe, /dev/stdin, a FIFO) gives
// exactly the run that the same image as a file gives: report, status, files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "search/image_search.h"
#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

struct StreamCase : Labelled {
    std::function<ImageBuilder()> image;
};

ImageBuilder threeFilesAt(VolumeLayout layout)
{
    ImageBuilder image(layout);
    if (layout.bootSectorPosition > 0) {
        image.putBytes(0, patternBytes(static_cast<std::size_t>(layout.bootSectorPosition), 3));
    }
    image.addFile("A.TXT", "first").addFile("B.BIN", patternBytes(30000, 4), {4, 3, 9, 5});
    return image.addFile("C.TXT", "third");
}

class StreamSource : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamSource, RunsExactlyAsTheFileDoes)
{
    const ImageBuilder image = GetParam().image();
    Sandbox asFile;
    Sandbox asPipe;
    Sandbox asFifo;

    const RunResult file = asFile.run(image);
    const RunResult pipe = asPipe.runFromPipe(image);
    const RunResult fifo = asFifo.runFromFifo(image);

    for (const RunResult* stream : {&pipe, &fifo}) {
        EXPECT_EQ(stream->out, file.out);
        EXPECT_EQ(stream->err, "");
        EXPECT_EQ(stream->exitStatus, file.exitStatus);
        EXPECT_EQ(stream->files, file.files);
    }

    // The folders' clusters are kept for the walk's every read of them.
    Sandbox treeFromFile;
    Sandbox treeFromPipe;
    image.writeTo(treeFromFile.imagePath());
    const RunResult fileTree = treeFromFile.runWithArguments({"-r", treeFromFile.imagePath().string()});
    const RunResult pipeTree = treeFromPipe.runFromPipe(image, {"-r"});
    EXPECT_EQ(pipeTree.out, fileTree.out);
    EXPECT_EQ(pipeTree.exitStatus, fileTree.exitStatus);
    EXPECT_EQ(directoryTree(treeFromPipe.workDir()), directoryTree(treeFromFile.workDir()));
}

INSTANTIATE_TEST_SUITE_P(
    , StreamSource,
    ::testing::Values(
        StreamCase{"volumeAtTheStart", [] { return threeFilesAt(VolumeLayout::floppy()); }},
        StreamCase{"volumeAfterJunk", [] { return threeFilesAt(VolumeLayout::card()); }},
        // The boot sector is the first block of the second read of the stream.
        StreamCase{"volumeAtAReadBoundary", [] { return threeFilesAt(VolumeLayout::cardAt(kStripeBytes)); }},
        StreamCase{"volumeJustBehindAReadBoundary", [] { return threeFilesAt(VolumeLayout::cardAt(3 * kStripeBytes + 5 * 512)); }},
        // The table, root and first clusters lie in a later read than the boot sector.
        StreamCase{"volumeInTheLastBlockOfARead", [] { return threeFilesAt(VolumeLayout::cardAt(kStripeBytes - 512)); }},
        StreamCase{"streamEndsInsideAFile",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       return image.resize(image.clusterPosition(3) + 100);
                   }},
        StreamCase{"streamEndsInsideTheRootDirectory",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       return image.resize(image.rootPosition() + 40);
                   }},
        // Data read twice: each copy finds it, though a copy lets go of what it read.
        StreamCase{"twoEntriesShareAChain",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       return image.putSlot(3, {"TWIN    BIN", 0x20, 4, 30000});
                   }},
        StreamCase{"aFileInAFoldersCluster",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       // The file is copied before the folder is read.
                       image.putSlot(3, {"INDIR   BIN", 0x20, 20, 600}).putSlot(4, {"DIR        ", 0x10, 20, 0});
                       return image.putDotEntries(20, 0).setFatEntry(20, image.endMark());
                   }},
        // The same on volumes with no free cluster among the files, where a
        // copy lets go of all it copied: a second reader reads it back from
        // the file that took it.
        StreamCase{"twinsReadBackFromTheFirstFile",
                   [] {
                       ImageBuilder image(VolumeLayout::card());
                       image.addFile("A.BIN", patternBytes(30000, 5), {2, 3, 4, 5}).addFile("B.TXT", "b", {6});
                       image.putSlot(2, {"TWIN    BIN", 0x20, 2, 30000});
                       return image.putSlot(3, {"MIDDLE  BIN", 0x20, 4, 12000});
                   }},
        StreamCase{"aFolderInTheClusterOfAFileCopiedBeforeIt",
                   [] {
                       ImageBuilder image(VolumeLayout::card());
                       image.addFile("A.TXT", "first", {2}).addFile("INDIR.BIN", "", {3});
                       image.putSlot(1, {"INDIR   BIN", 0x20, 3, 600}).putSlot(2, {"DIR        ", 0x10, 3, 0});
                       image.putDotEntries(3, 0).putFile(image.folderSlotPosition(3, 2), "IN.TXT", "inside", {4});
                       return image.setFatEntry(3, image.endMark());
                   }},
        StreamCase{"noVolumeButAFat16One",
                   [] { return ImageBuilder().resize(0).resize(300000).putBytes(200 * 512 + 54, "FAT16   "); }}),
    caseLabel);

// A stream that fails says once where and why it stopped, before what the
// failure cost; a stream that only ends says nothing of the kind.
std::string stoppedAt(std::int64_t position, const std::string& reason)
{
    return "Warning: the image could not be read past byte " + std::to_string(position) + ": " + reason + ".\n";
}

const std::string kEio = "Input/output error";

ImageBuilder floppyWithThreeFiles()
{
    ImageBuilder image;
    image.addFile("A.TXT", "first").addFile("B.BIN", patternBytes(3000, 4));
    image.addFile("C.TXT", "third");
    return image.resize(2880 * 512);
}

std::string rootSectorsLost(const ImageBuilder& image)
{
    std::string lines;
    for (std::int64_t at = image.rootPosition(); at < image.dataPosition(); at += 512) {
        lines += "Warning: a root directory sector at byte " + std::to_string(at) + " could not be read.\n";
    }
    return lines;
}

struct StreamStopCase : Labelled {
    std::function<std::int64_t(const ImageBuilder&)> failsAt;
    std::function<std::string(const ImageBuilder&)> afterSearchLine;
    int exitStatus;
};

class StreamStop : public ::testing::TestWithParam<StreamStopCase> {};

TEST_P(StreamStop, IsSaidOnceWhereItCostsSomething)
{
    const StreamStopCase& c = GetParam();
    Sandbox sandbox;
    const ImageBuilder image = floppyWithThreeFiles();
    const std::string imagePath = sandbox.imagePath().string();
    ReadFaults faults;
    faults.streamFailsAt = c.failsAt(image);

    const RunResult run = sandbox.runFromPipe(image, {}, [] {}, readFaultsEnvironment(faults, imagePath));

    const std::string searching = "Searching for start of FAT12 filesystem...";
    ASSERT_EQ(run.out.rfind(kBanner + searching, 0), 0u) << run.out;
    const std::string afterSearch = run.out.substr(kBanner.size() + searching.size());
    if (c.exitStatus == 2) {
        EXPECT_EQ(afterSearch, c.afterSearchLine(image));
    } else {
        EXPECT_EQ(afterSearch.substr(0, 10), "found it.\n");
        EXPECT_EQ(run.walkOutput(), c.afterSearchLine(image));
    }
    EXPECT_EQ(run.exitStatus, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    , StreamStop,
    ::testing::Values(
        StreamStopCase{"beforeTheBootSector", [](const ImageBuilder&) { return 0; },
                       [](const ImageBuilder&) {
                           return "not found.\n" + stoppedAt(0, kEio) +
                                  "\nNo FAT12 boot sector was found on any 512-byte boundary of the image.\n";
                       },
                       2},
        // The search reads ahead past the table: the line waits for the table's load.
        StreamStopCase{"insideTheTable", [](const ImageBuilder& i) { return i.fatPosition() + 100; },
                       [](const ImageBuilder& i) {
                           return stoppedAt(i.fatPosition() + 100, kEio) +
                                  "Warning: part of the allocation table could not be read.\n" + rootSectorsLost(i);
                       },
                       3},
        StreamStopCase{"insideAFile", [](const ImageBuilder& i) { return i.clusterPosition(3) + 100; },
                       [](const ImageBuilder&) {
                           return grabbed("A.TXT", 5) + grabbed("B.BIN", 3000) + stoppedAt(17508, kEio) +
                                  "Warning: only 100 of 3000 bytes could be recovered.\n" + grabbed("C.TXT", 5) +
                                  "Warning: only 0 of 5 bytes could be recovered.\n" + kEndLine;
                       },
                       3}),
    caseLabel);

// A card of 64 KiB clusters holding 36 files of 2 MiB in a row, 72 MiB in
// all: in the root, or in a folder whose cluster lies after them all.
ImageBuilder bigCard(bool inAFolderAfterThem)
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 128;
    layout = layout.withDataClusters(2000);
    ImageBuilder image(layout);
    constexpr int kFiles = 36;
    constexpr std::int32_t kClustersEach = 32;
    const std::int32_t folder = 2 + kFiles * kClustersEach;
    if (inAFolderAfterThem) {
        image.addFolder("DIR", {folder});
    }
    for (int i = 0; i < kFiles; ++i) {
        std::vector<std::int32_t> clusters;
        for (std::int32_t c = 0; c < kClustersEach; ++c) {
            clusters.push_back(2 + i * kClustersEach + c);
        }
        const std::string name = "F" + std::to_string(10 + i) + ".BIN";
        const std::string content = patternBytes(static_cast<std::size_t>(kClustersEach) * 65536, static_cast<unsigned>(i));
        if (inAFolderAfterThem) {
            image.putFile(image.folderSlotPosition(folder, 2 + i), name, content, clusters);
        } else {
            image.addFile(name, content, clusters);
        }
    }
    return image.resize(image.clusterPosition(folder + 1));
}

void limitFileSizes(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A camera's 101CANON, made once 100CANON was full: each folder's cluster
// comes before its own files and after those of the folder before it.
ImageBuilder twoCameraFolders()
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 128;
    layout = layout.withDataClusters(2000);
    ImageBuilder image(layout);
    constexpr std::int32_t kClustersEach = 32;
    std::int32_t next = 2;
    for (const char* folder : {"100CANON", "101CANON"}) {
        const std::int32_t cluster = next++;
        image.addFolder(folder, {cluster});
        for (int i = 0; i < 16; ++i) {
            std::vector<std::int32_t> clusters;
            for (std::int32_t c = 0; c < kClustersEach; ++c) {
                clusters.push_back(next++);
            }
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
            image.putFile(image.folderSlotPosition(cluster, 2 + i), name,
                          patternBytes(static_cast<std::size_t>(kClustersEach) * 65536, static_cast<unsigned>(cluster + i)),
                          clusters);
        }
    }
    return image.resize(image.clusterPosition(next));
}

// The big card with a deleted file in the free cluster after its files.
ImageBuilder bigCardWithADeletedFileAfter()
{
    ImageBuilder image = bigCard(false);
    const std::int32_t free = 2 + 36 * 32 + 1;
    image.putSlot(36, {"\xE5" "AST    TXT", 0x20, free, 8}).putBytes(image.clusterPosition(free), "the last");
    return image.resize(image.clusterPosition(free + 1));
}

// The big card with its files in a folder, and one root file after them.
ImageBuilder bigCardWithARootFileAfterTheFolder()
{
    ImageBuilder image = bigCard(true);
    const std::int32_t last = 2 + 36 * 32 + 1;  // after the folder's cluster
    return image.addFile("LAST.TXT", "the last", {last}).resize(image.clusterPosition(last + 1));
}

// A stream holds no file's bytes beyond the file itself: under a file-size
// limit of 4 MiB, which a kept copy of the stream would pass within two
// files, a card of 64 MiB or more of files comes out of a pipe as from the
// file, with the same report.
struct KeptCopyCase : Labelled {
    std::function<ImageBuilder()> image;
    std::vector<std::string> options;
    std::function<void(const Files& tree)> holds;  // what the pipe's run wrote
};

class KeptCopy : public ::testing::TestWithParam<KeptCopyCase> {};

TEST_P(KeptCopy, HoldsNoFileBeyondItself)
{
    const KeptCopyCase& c = GetParam();
    const ImageBuilder image = c.image();
    Sandbox asFile;
    Sandbox asPipe;
    image.writeTo(asFile.imagePath());
    std::vector<std::string> arguments = c.options;
    arguments.push_back(asFile.imagePath().string());

    const RunResult file = asFile.runWithArguments(arguments);
    const RunResult pipe = asPipe.runFromPipe(image, c.options, [] { limitFileSizes(4 << 20); });

    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.exitStatus, 0);
    const Files tree = directoryTree(asPipe.workDir());
    EXPECT_EQ(tree, directoryTree(asFile.workDir()));
    c.holds(tree);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KeptCopy,
    ::testing::Values(
        // Files that come in the order the walk copies them go straight to their files.
        KeptCopyCase{"filesInTheWalksOrder", [] { return bigCard(false); }, {},
                     [](const Files& tree) { EXPECT_EQ(tree.size(), 36U); }},
        // A second folder does not make the first's files kept.
        KeptCopyCase{"filesOfAFolderBeforeAnother", twoCameraFolders, {"-r"},
                     [](const Files& tree) { EXPECT_EQ(tree.size(), 34U); }},
        // With -u every free cluster is kept for the deleted files, but a live
        // file's bytes still go straight through, and the deleted one comes back.
        KeptCopyCase{"liveFilesWithUndelete", bigCardWithADeletedFileAfter, {"-r", "-u"},
                     [](const Files& tree) { EXPECT_EQ(tree.at("_AST.TXT"), "the last"); }},
        // Without -r only the root's files are copied: the folder's files that
        // the stream passes on its way to the root's last file are not kept.
        KeptCopyCase{"folderFilesTheRootWalkDoesNotCopy", bigCardWithARootFileAfterTheFolder, {},
                     [](const Files& tree) { EXPECT_EQ(tree, (Files{{"LAST.TXT", "the last"}})); }}),
    caseLabel);

// A live entry whose first cluster the table marks free names a cluster no
// chain holds: a stream keeps such clusters only a while (the last 8 MiB of
// them), so one named by a folder that comes 10 MiB of free space later has
// gone by. The report says what was lost, and standard error how to get it.
TEST(StreamLimit, AClusterInNoChainNamedLongAfterItPassedIsSaid)
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 64;  // 32 KiB clusters
    layout.sectorsPerFat = 2;
    ImageBuilder image(layout.withDataClusters(400));
    image.putBytes(image.clusterPosition(2), "free");
    image.addFolder("DIR", {330});
    image.putSlotAt(image.folderSlotPosition(330, 2), {"FREE    TXT", 0x20, 2, 4});
    image.putBytes(image.clusterPosition(340), "the rest of the card");
    Sandbox asFile;
    Sandbox asPipe;
    asPipe.expectPassedBytes();
    image.writeTo(asFile.imagePath());

    const RunResult file = asFile.runWithArguments({"-r", asFile.imagePath().string()});
    const RunResult pipe = asPipe.runFromPipe(image, {"-r"});

    EXPECT_EQ(directoryTree(asFile.workDir()).at("DIR/FREE.TXT"), "free");
    std::string lost = file.out;
    lost.insert(lost.find(grabbed("DIR/FREE.TXT", 4)) + grabbed("DIR/FREE.TXT", 4).size(),
                "Warning: only 0 of 4 bytes could be recovered.\n");
    EXPECT_EQ(pipe.out, lost);
    EXPECT_EQ(pipe.err, "gleaner: byte " + std::to_string(image.clusterPosition(2)) +
                            " of the stream was needed after it had passed, and was not kept; run gleaner on the "
                            "image as a file to read it\n");
    EXPECT_EQ(pipe.exitStatus, 3);
    EXPECT_EQ(file.exitStatus, 0);
}

}  // namespace

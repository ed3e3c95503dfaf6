// -r: the walk enters every folder at any depth, and no folder of a damaged
// volume can make it run forever, write outside the output folder, or go
// through a link planted in the output tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string entering(const std::string& path)
{
    return "Entering directory " + path + "\n";
}

// The root holds A.TXT and DIR1; DIR1 holds B.TXT and DIR2; DIR2 holds C.TXT.
ImageBuilder threeDeep()
{
    ImageBuilder image;
    image.addFile("A.TXT", "root file", {2});
    image.addFolder("DIR1", {10});
    image.stampSlot(1, fatTime(9, 30, 0), fatDate(2024, 5, 6));
    image.putFile(image.folderSlotPosition(10, 2), "B.TXT", "one down", {3});
    image.putSlotAt(image.folderSlotPosition(10, 3), {"DIR2       ", 0x10, 11, 0});
    image.setChain({11});
    image.putSlotAt(image.folderSlotPosition(11, 0), {".          ", 0x10, 11, 0});
    image.putSlotAt(image.folderSlotPosition(11, 1), {"..         ", 0x10, 10, 0});
    image.putFile(image.folderSlotPosition(11, 2), "C.TXT", "two down", {4, 5});
    return image.resize(image.clusterPosition(12));
}

TEST(Folders, AreEnteredDepthFirstInSlotOrderAndKeepTheirDates)
{
    Sandbox sandbox;
    threeDeep().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 9) + entering("DIR1") + grabbed("DIR1/B.TXT", 8) +
                                    entering("DIR1/DIR2") + grabbed("DIR1/DIR2/C.TXT", 8) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "root file"}, {"DIR1", "<directory>"}}));
    EXPECT_EQ(directoryEntries(sandbox.workDir() / "DIR1"), (Files{{"B.TXT", "one down"}, {"DIR2", "<directory>"}}));
    EXPECT_EQ(readFile(sandbox.workDir() / "DIR1/DIR2/C.TXT"), "two down");
    struct stat folder {};
    ASSERT_EQ(::stat((sandbox.workDir() / "DIR1").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mtime, 1714987800);  // 2024-05-06 09:30 UTC, after its files were written
}

TEST(Folders, WithoutTheOptionAreSkippedAsBefore)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(threeDeep());

    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 9) + "Skipping directory DIR1\n" + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");  // the hint is for a terminal only
}

TEST(Folders, AStreamGivesTheSameTreeAsTheFile)
{
    Sandbox asFile;
    Sandbox asPipe;
    const ImageBuilder image = threeDeep();
    image.writeTo(asFile.imagePath());

    const RunResult file = asFile.runWithArguments({"-r", asFile.imagePath().string()});
    const RunResult pipe = asPipe.runFromPipe(image, std::vector<std::string>{"-r"});

    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.exitStatus, file.exitStatus);
    EXPECT_EQ(readFile(asPipe.workDir() / "DIR1/DIR2/C.TXT"), "two down");
}

// Damaged folders: each is said, costs status 3, and the walk goes on above.
struct DamageCase : Labelled {
    std::function<void(ImageBuilder&)> damage;
    std::string walk;
};

// DIR1's first cluster is full (its other slots hold deleted entries), so
// that the walk goes on along its chain.
ImageBuilder folderWithAFile()
{
    ImageBuilder image;
    image.addFolder("DIR1", {10});
    image.putFile(image.folderSlotPosition(10, 2), "B.TXT", "inside", {3});
    for (int slot = 3; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(10, slot), {"\xE5OLD    TXT", 0x20, 0, 0});
    }
    image.addFile("LAST.TXT", "after", {4});
    return image.resize(image.clusterPosition(30));
}

const std::string kInside = entering("DIR1") + grabbed("DIR1/B.TXT", 6);
const std::string kLast = grabbed("LAST.TXT", 5) + kEndLine;

class DamagedFolder : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFolder, IsSaidAndTheWalkGoesOnAbove)
{
    Sandbox sandbox;
    ImageBuilder image = folderWithAFile();
    GetParam().damage(image);
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()});
    Sandbox piped;
    const RunResult fromPipe = piped.runFromPipe(image, std::vector<std::string>{"-r"});

    EXPECT_EQ(run.walkOutput(), GetParam().walk);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files.at("LAST.TXT"), "after");
    EXPECT_EQ(fromPipe.out, run.out);
}

std::string noFirstCluster(const std::string& path)
{
    return "Warning: directory " + path + " has no valid first cluster; not entered.\n";
}

std::string leadsBack(const std::string& path)
{
    return "Warning: directory " + path + " leads back to a folder already read; not entered again.\n";
}

std::string cutShort(const std::string& path)
{
    return "Warning: directory " + path + " could not be read to its end.\n";
}

INSTANTIATE_TEST_SUITE_P(
    , DamagedFolder,
    ::testing::Values(
        DamageCase{"loopsBackToItsParent",
                   [](ImageBuilder& i) { i.putSlotAt(i.folderSlotPosition(10, 3), {"SUB        ", 0x10, 10, 0}); },
                   kInside + leadsBack("DIR1/SUB") + kLast},
        DamageCase{"linkedFromTwoEntries",
                   [](ImageBuilder& i) { i.putSlot(2, {"TWIN       ", 0x10, 10, 0}); },
                   kInside + grabbed("LAST.TXT", 5) + leadsBack("TWIN") + kEndLine},
        DamageCase{"chainRunsIntoAFreeCluster",
                   [](ImageBuilder& i) { i.setFatEntry(10, 20); },  // cluster 20 is free
                   kInside + cutShort("DIR1") + kLast},
        DamageCase{"chainLoopsOnItself", [](ImageBuilder& i) { i.setFatEntry(10, 10); },
                   kInside + cutShort("DIR1") + kLast},
        DamageCase{"chainLinksToClusterOne", [](ImageBuilder& i) { i.setFatEntry(10, 1); },
                   kInside + cutShort("DIR1") + kLast},
        DamageCase{"chainRunsPastTheImage",
                   [](ImageBuilder& i) {
                       i.setFatEntry(10, 2000).setFatEntry(2000, 0xFFF);
                       i.resize(i.clusterPosition(1000));
                   },
                   kInside + cutShort("DIR1") + kLast},
        DamageCase{"firstClusterZero", [](ImageBuilder& i) { i.putSlot(0, {"DIR1       ", 0x10, 0, 0}); },
                   noFirstCluster("DIR1") + kLast},
        DamageCase{"firstClusterOne", [](ImageBuilder& i) { i.putSlot(0, {"DIR1       ", 0x10, 1, 0}); },
                   noFirstCluster("DIR1") + kLast},
        DamageCase{"firstClusterPastTheLast", [](ImageBuilder& i) { i.putSlot(0, {"DIR1       ", 0x10, 0xFF0, 0}); },
                   noFirstCluster("DIR1") + kLast},
        // A free first cluster that begins as the folder's own is read alone;
        // one whose "." entry names another cluster is no folder's.
        DamageCase{"firstClusterFree", [](ImageBuilder& i) { i.setFatEntry(10, 0); },
                   entering("DIR1") +
                       "Warning: directory DIR1: its first cluster is marked free in the table; read as one cluster.\n" +
                       grabbed("DIR1/B.TXT", 6) + kLast},
        DamageCase{"firstClusterFreeAndNamingAnother",
                   [](ImageBuilder& i) {
                       i.setFatEntry(10, 0).putSlotAt(i.folderSlotPosition(10, 0), {".          ", 0x10, 11, 0});
                   },
                   noFirstCluster("DIR1") + kLast}),
    caseLabel);

// A dot entry that points elsewhere is never entered: the walk would go round.
TEST(Folders, DotEntriesAreNeverEntered)
{
    Sandbox sandbox;
    ImageBuilder image = folderWithAFile();
    image.putSlotAt(image.folderSlotPosition(10, 0), {".          ", 0x10, 2, 0});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), kInside + kLast);
    EXPECT_EQ(run.exitStatus, 0);
}

// What stands in the output tree where a folder goes is never followed or replaced.
struct InTheWayCase : Labelled {
    std::function<void(const fs::path&)> plant;
    std::string reason;
};

class InTheWay : public ::testing::TestWithParam<InTheWayCase> {};

TEST_P(InTheWay, OfAFolderIsSaidAndItsTreeNotEntered)
{
    Sandbox sandbox;
    const fs::path outside = sandbox.workDir().parent_path() / "outside";
    fs::create_directory(outside);
    GetParam().plant(sandbox.workDir() / "DIR1");
    folderWithAFile().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(),
              entering("DIR1") + "Could not create directory DIR1: " + GetParam().reason + "\n" + kLast);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(fs::is_empty(outside));
}

INSTANTIATE_TEST_SUITE_P(
    , InTheWay,
    ::testing::Values(
        InTheWayCase{"symbolicLink", [](const fs::path& p) { fs::create_directory_symlink("../outside", p); },
                     "a symbolic link of that name is in the way"},
        InTheWayCase{"regularFile", [](const fs::path& p) { std::ofstream(p) << "mine"; },
                     "a file of that name is in the way"},
        InTheWayCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); },
                     "a FIFO, socket or device of that name is in the way"}),
    caseLabel);

// A folder and a file of one folder share the numbered names.
TEST(Folders, AndFilesOfOneFolderShareTheNumberedNames)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("PHOTOS", "a file first", {2});
    image.addFolder("PHOTOS", {10});
    image.putFile(image.folderSlotPosition(10, 2), "B.TXT", "inside", {3});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("PHOTOS", 12) + entering("PHOTOS~2") + grabbed("PHOTOS~2/B.TXT", 6) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(sandbox.workDir() / "PHOTOS~2/B.TXT"), "inside");
}

// Folders nested `levels` deep, each named D, or by a long name of 255
// bytes; the deepest holds BOTTOM.TXT.
ImageBuilder nestedFolders(int levels, bool longNames = false)
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = longNames ? 32 : 16;  // a long name's 20 slots and its entry
    layout.sectorsPerFat = 12;  // room for every 12-bit entry
    layout.sectorsPerCluster = longNames ? 2 : 1;  // a level's slots in one cluster
    layout.totalSectors = 0;
    ImageBuilder image(layout);
    const std::u16string longName(255, u'x');
    const auto putFolder = [&](std::int64_t at, std::int32_t cluster) {
        if (longNames) {
            at += 32 * image.putLongNameSlots(at, longName, "XXXXXX~1   ");
        }
        image.putSlotAt(at, {longNames ? "XXXXXX~1   " : "D          ", 0x10, cluster, 0});
        return at + 32;
    };
    putFolder(image.rootPosition(), 10);
    for (int level = 0; level < levels; ++level) {
        const std::int32_t cluster = 10 + level;
        image.setChain({cluster});
        image.putDotEntries(cluster, level == 0 ? 0 : cluster - 1);
        if (level + 1 < levels) {
            putFolder(image.folderSlotPosition(cluster, 2), cluster + 1);
        }
    }
    image.putFile(image.folderSlotPosition(10 + levels - 1, 2), "BOTTOM.TXT", "the bottom", {5});
    return image.resize(image.clusterPosition(10 + levels));
}

std::string nestedPath(int levels, const std::string& name = "D")
{
    std::string path;
    for (int level = 0; level < levels; ++level) {
        path += name + "/";
    }
    return path;
}

// BOTTOM.TXT's bytes, read one folder at a time: a path longer than the
// system takes whole.
std::string bottomOf(const fs::path& top, int levels, const std::string& name = "D")
{
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && folder >= 0; ++level) {
        const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = below;
    }
    const int bottom = folder >= 0 ? ::openat(folder, "BOTTOM.TXT", O_RDONLY) : -1;
    ::close(folder);
    char bytes[32] = {};
    const ssize_t got = bottom >= 0 ? ::read(bottom, bytes, sizeof bytes) : -1;
    ::close(bottom);
    return std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
}

constexpr int kDeepest = 4000;

// Folders nested as deep as a volume has clusters: the walk reaches the
// bottom, listing and extracting, from a file and through a pipe under a
// small stack, and no level costs it more than it has: not the stack, nor
// a descriptor of the few a process may hold.
TEST(Folders, NestedFourThousandDeepAreWalkedToTheBottom)
{
    Sandbox sandbox;
    const ImageBuilder image = nestedFolders(kDeepest);
    image.writeTo(sandbox.imagePath());
    const auto smallStack = [] {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_STACK, &limit);
    };
    const auto fewDescriptors = [] {
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };

    const RunResult listed = sandbox.runWithArguments({"-r", "-l", sandbox.imagePath().string()});
    Sandbox piped;
    const RunResult listedFromPipe = piped.runFromPipe(image, {"-r", "-l"}, smallStack);
    const RunResult extracted = sandbox.runWithArguments({"-r", sandbox.imagePath().string()}, fewDescriptors);

    const std::string bottomLine = "---------- --:--:--         10 " + nestedPath(kDeepest) + "BOTTOM.TXT\n" + kEndLine;
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_TRUE(listed.out.ends_with(bottomLine));
    EXPECT_EQ(listedFromPipe.exitStatus, 0) << listedFromPipe.err;
    EXPECT_EQ(listedFromPipe.out, listed.out);
    EXPECT_EQ(extracted.exitStatus, 0) << extracted.out.substr(extracted.out.size() - 300);
    EXPECT_EQ(bottomOf(sandbox.workDir(), kDeepest), "the bottom");
}

// Where the memory a run may have cannot hold the walk's depth, it says so
// and ends as out of memory; it never dies of a signal.
TEST(Folders, TooDeepForTheMemoryAllowedEndsAsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits";
#endif
    Sandbox sandbox;
    nestedFolders(kDeepest).writeTo(sandbox.imagePath());
    int startedRuns = 0;
    for (rlim_t mib = 16; mib <= 96; mib += 8) {
        fs::remove_all(sandbox.workDir());
        fs::create_directory(sandbox.workDir());
        const RunResult run = sandbox.runWithArguments({"-r", sandbox.imagePath().string()}, [mib] {
            const rlimit limit{mib << 20, mib << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        SCOPED_TRACE(std::to_string(mib) + " MiB: " + run.err);
        if (run.exitStatus == 127 && run.out.empty()) {
            continue;  // the loader itself could not map the libraries
        }
        ++startedRuns;
        EXPECT_TRUE(run.exitStatus == 0 || (run.exitStatus == 3 && run.err == "gleaner: out of memory\n"));
        if (run.exitStatus == 0) {
            EXPECT_EQ(bottomOf(sandbox.workDir(), kDeepest), "the bottom");
        }
    }
    EXPECT_GT(startedRuns, 0) << "no limit let the run start: the test tried nothing";
}

// A deep tree of long names costs memory by its depth, not by its square:
// no level keeps a copy of the path.
TEST(Folders, DeepLongNamesCostMemoryByTheirDepth)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#endif
    constexpr int kLevels = 2000;
    Sandbox sandbox;
    nestedFolders(kLevels, true).writeTo(sandbox.imagePath());

    const RunResult listed = sandbox.runWithArguments({"-r", "-L", "-l", sandbox.imagePath().string()});

    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_TRUE(listed.out.ends_with(nestedPath(kLevels, std::string(255, 'x')) + "BOTTOM.TXT\n" + kEndLine));
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LE(children.ru_maxrss, 64 * 1024) << "KiB at the peak";
}

}  // namespace

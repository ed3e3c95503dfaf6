// Volumes that mkfs.fat formatted and mtools filled, placed in images the way
// dumps hold them: every root file must come out byte for byte, under the
// short name that mtools reports, and nothing else may appear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include "real_volume.h"
#include "run_gleaner.h"
#include "shell.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

int volumesCompared = 0;
int filesCompared = 0;

class Tally : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::cout << "interop: " << volumesCompared << " volumes and " << filesCompared
                  << " files compared byte for byte\n";
    }
};

const auto* const kTally = ::testing::AddGlobalTestEnvironment(new Tally);

enum class Placement {
    atStart,
    afterJunk,             // 32 blocks of other data ahead of the volume
    behindPartitionTable,  // an MBR naming the volume at sector 63
    afterFat16Volume,      // a whole FAT16 volume first, which must be passed over
    afterUnalignedCopy,    // a FAT12 boot sector at an unaligned offset first, never to be found
    past2GiB,              // a sparse image, the volume past the 2 GiB mark
};

enum class Contents {
    everyKind,          // names, sizes, a folder, a deleted file, a fragmented one
    fillToLastCluster,  // the volume full, to its last cluster
    fillRootDirectory,  // every root slot in use, no end mark
    mostOfTheVolume,    // one file over nearly all clusters
};

struct InteropCase : Labelled {
    std::string mkfsOptions;
    std::uint64_t kib;
    Placement placement = Placement::atStart;
    Contents contents = Contents::everyKind;
};

std::string junk(std::size_t length, unsigned seed)
{
    return patternBytes(length, seed);
}

void fillEveryKind(RealVolume& volume)
{
    const std::size_t c = volume.clusterBytes();
    volume.copyIn("README.TXT", "A short note.\n");
    volume.copyIn("EMPTY.DAT", "");
    volume.copyIn("ONE.BIN", "1");
    volume.copyIn("CLLESS.BIN", junk(c - 1, 1));
    volume.copyIn("CLUSTER.BIN", junk(c, 2));
    volume.copyIn("CLMORE.BIN", junk(c + 1, 3));
    volume.copyIn("Holiday notes from Rome.txt", junk(2 * c + 17, 4));
    volume.copyIn("MixedCase.Txt", junk(300, 5));
    volume.copyIn("lower.txt", "lower case, stored upper case with a case flag\n");
    volume.copyIn("MAKEFILE", "no extension\n");
    volume.makeDirectory("DCIM");
    volume.copyIn("DSC0001.JPG", junk(c + 5, 6), "DCIM");
    volume.copyIn("DELETED.TXT", junk(2 * c, 7));
    volume.remove("DELETED.TXT");
    // A file written into the gap a deleted one left, and on past it.
    volume.copyIn("BEFORE.BIN", junk(3 * c, 8));
    volume.copyIn("GAP.BIN", junk(2 * c, 9));
    volume.copyIn("AFTER.BIN", junk(c, 10));
    volume.remove("GAP.BIN");
    volume.copyIn("FRAG.BIN", junk(4 * c + 3, 11));
    const std::string runs = volume.clusterRuns("FRAG.BIN");
    ASSERT_GT(std::count(runs.begin(), runs.end(), '<'), 1) << "FRAG.BIN is not fragmented: " << runs;
}

void fillToLastCluster(RealVolume& volume)
{
    const std::size_t c = volume.clusterBytes();
    const std::uint64_t freeClusters = volume.freeBytes() / c;
    volume.copyIn("BIG.BIN", junk((freeClusters - 10) * c, 20));
    for (int i = 1; i <= 5; ++i) {
        volume.copyIn("TAIL" + std::to_string(i) + ".BIN", junk(2 * c - 7, 20 + i));
    }
    ASSERT_EQ(volume.freeBytes(), 0u);
}

void fillRootDirectory(RealVolume& volume)
{
    // The label takes one slot; uppercase 8.3 names take one slot each.
    for (std::size_t i = 1; i < volume.rootEntryCapacity(); ++i) {
        volume.copyIn("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i) + "\n");
    }
}

void fillMostOfTheVolume(RealVolume& volume)
{
    const std::size_t c = volume.clusterBytes();
    volume.copyIn("NEARLY.ALL", junk((volume.freeBytes() / c - 2) * c + 123, 30));
}

void fill(RealVolume& volume, Contents contents)
{
    switch (contents) {
    case Contents::everyKind: return fillEveryKind(volume);
    case Contents::fillToLastCluster: return fillToLastCluster(volume);
    case Contents::fillRootDirectory: return fillRootDirectory(volume);
    case Contents::mostOfTheVolume: return fillMostOfTheVolume(volume);
    }
}

void writeAt(std::fstream& image, std::int64_t position, const std::string& bytes)
{
    image.seekp(position);
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string partitionTable(std::int64_t firstSector)
{
    std::string mbr(512, '\0');
    mbr[446] = '\x80';        // active
    mbr[446 + 4] = '\x01';    // type: FAT12
    for (int i = 0; i < 4; ++i) {
        mbr[446 + 8 + i] = static_cast<char>(firstSector >> (8 * i));
    }
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    return mbr;
}

// Lays the volume into the image as the placement says; returns its position.
std::int64_t placeVolume(Placement placement, const RealVolume& volume, const fs::path& scratch,
                         const fs::path& imagePath)
{
    const std::string volumeBytes = readFile(volume.path());
    std::ofstream(imagePath, std::ios::binary | std::ios::trunc).close();
    std::fstream image(imagePath, std::ios::binary | std::ios::in | std::ios::out);
    std::int64_t position = 0;
    switch (placement) {
    case Placement::atStart:
        break;
    case Placement::afterJunk:
        position = 32 * 512;
        writeAt(image, 0, junk(position, 40));
        break;
    case Placement::behindPartitionTable:
        position = 63 * 512;
        writeAt(image, 0, partitionTable(63));
        break;
    case Placement::afterFat16Volume: {
        const fs::path fat16 = scratch / "fat16.img";
        // One sector a cluster: 8 MiB is then large enough to be FAT16.
        mustRunShell("mkfs.fat -C -F 16 -s 1 -i 16161616 " + shellQuoted(fat16) + " 8192");
        const std::string fat16Bytes = readFile(fat16);
        writeAt(image, 0, fat16Bytes);
        position = static_cast<std::int64_t>(fat16Bytes.size());
        break;
    }
    case Placement::afterUnalignedCopy:
        writeAt(image, 1000, volumeBytes.substr(0, 512));
        position = 8192;
        break;
    case Placement::past2GiB:
        position = (std::int64_t{1} << 31) + 3 * 512;
        break;
    }
    writeAt(image, position, volumeBytes);
    return position;
}

class RealVolumes : public ::testing::TestWithParam<InteropCase> {};

TEST_P(RealVolumes, EveryRootFileComesOutByteForByte)
{
    const InteropCase& c = GetParam();
    Sandbox sandbox;
    const fs::path scratch = sandbox.imagePath().parent_path() / "scratch";
    RealVolume volume(scratch, c.mkfsOptions, c.kib);
    fill(volume, c.contents);
    if (HasFatalFailure()) {
        return;
    }
    const std::int64_t position = placeVolume(c.placement, volume, scratch, sandbox.imagePath());

    std::string expectedWalk;
    Files expectedFiles;
    for (const ListedEntry& entry : volume.listRoot()) {
        const std::string name = expectedOutputName(entry);
        if (entry.directory) {
            expectedWalk += "Skipping directory " + name + "\n";
            continue;
        }
        const std::string& content = volume.hostContent(entry);
        expectedWalk += "Grabbing file " + name + "\nFile size: " + std::to_string(content.size()) + "\n";
        expectedFiles[name] = content;
    }
    if (c.contents != Contents::fillRootDirectory) {
        expectedWalk += "Reached end of root directory.\n";
    }

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_NE(run.out.find("Found what appears to be a valid FAT12 FS at file position " + std::to_string(position) +
                           "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.walkOutput(), expectedWalk);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, expectedFiles);
    if (run.files == expectedFiles) {
        ++volumesCompared;
        filesCompared += static_cast<int>(expectedFiles.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , RealVolumes,
    ::testing::Values(
        // The standard floppy formats.
        InteropCase{"floppy160K", "-s 1 -r 64 -M 0xFE", 160},
        InteropCase{"floppy180K", "-s 1 -r 64 -M 0xFC", 180},
        InteropCase{"floppy320K", "-s 2 -r 112 -M 0xFF", 320},
        InteropCase{"floppy360K", "", 360},
        InteropCase{"floppy720K", "", 720},
        InteropCase{"floppy1200K", "", 1200},
        InteropCase{"floppy1440K", "", 1440},
        InteropCase{"floppy2880K", "", 2880},
        // Cards and large clusters.
        InteropCase{"card8KiBClusters", "-s 16 -r 512", 8192},
        InteropCase{"clusters16KiB", "-s 32", 16384},
        InteropCase{"clusters32KiB", "-s 64", 16384},
        InteropCase{"clusters64KiB", "-s 128", 16384},
        // Layouts that move the table, root and data.
        InteropCase{"fat12LimitFullToLastCluster", "-s 1 -S 512 -r 16 -g 1/1", 2055, Placement::atStart,
                    Contents::fillToLastCluster},
        InteropCase{"oneTableCopy", "-f 1", 1440},
        InteropCase{"eightReservedSectors", "-R 8", 1440},
        InteropCase{"sectors1024", "-S 1024 -s 1", 2048},
        InteropCase{"sectors2048", "-S 2048 -s 1", 4096},
        InteropCase{"sectors4096", "-S 4096 -s 1", 8192},
        InteropCase{"rootDirectoryFull", "-r 32", 720, Placement::atStart, Contents::fillRootDirectory},
        InteropCase{"oneFileOverMostOfTheVolume", "", 1440, Placement::atStart, Contents::mostOfTheVolume},
        // Where the volume sits in the image.
        InteropCase{"afterThirtyTwoBlocksOfJunk", "-s 16 -r 512", 8192, Placement::afterJunk},
        InteropCase{"behindAPartitionTable", "", 1440, Placement::behindPartitionTable},
        InteropCase{"afterAFat16Volume", "", 720, Placement::afterFat16Volume},
        InteropCase{"afterAnUnalignedBootSectorCopy", "", 1440, Placement::afterUnalignedCopy},
        InteropCase{"pastTwoGiBInASparseImage", "-s 16 -r 512", 8192, Placement::past2GiB}),
    caseLabel);

}  // namespace

namespace {

// A card formatted and filled by the real tools, one of whose files is named
// like the image itself, extracted in the folder that holds the image: the
// image must come through untouched, and the file behind the entry too.
TEST(RealImageInTheWorkingDirectory, IsNeverOverwrittenByAnEntryOfItsName)
{
    Sandbox sandbox;
    const fs::path scratch = sandbox.imagePath().parent_path() / "scratch";
    RealVolume volume(scratch, "", 4096);
    volume.copyIn("FIRST.TXT", "first\n");
    volume.copyIn("CARD.IMG", junk(3000, 70));
    volume.copyIn("THIRD.TXT", "third\n");
    const fs::path image = sandbox.workDir() / "CARD.IMG";
    fs::copy_file(volume.path(), image);
    const std::string before = readFile(image);

    const RunResult run = sandbox.runWithArguments({image.string()});

    EXPECT_EQ(run.walkOutput(), "Grabbing file FIRST.TXT\nFile size: 6\n"
                                "Grabbing file CARD.IMG\nFile size: 3000\n"
                                "Could not create output file: it is the image being read\n"
                                "Grabbing file THIRD.TXT\nFile size: 6\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(readFile(image) == before);
    EXPECT_EQ(run.files.at("THIRD.TXT"), "third\n");
}

// A file that mcopy wrote with its host file's time comes out with the time
// that mdir shows for it (and the seconds that mdir leaves out).
TEST(RealVolumeDates, AFileKeepsTheTimeMdirShows)
{
    Sandbox sandbox;
    RealVolume volume(sandbox.imagePath().parent_path() / "scratch", "", 1440);
    volume.copyInWithTime("OLD.TXT", "old\n", "2001-02-03 04:05:06");
    fs::copy_file(volume.path(), sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    ASSERT_EQ(run.exitStatus, 0);
    struct stat info {};
    ASSERT_EQ(::stat((sandbox.workDir() / "OLD.TXT").c_str(), &info), 0);
    const std::time_t written = info.st_mtim.tv_sec;
    std::tm local{};
    ::localtime_r(&written, &local);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    EXPECT_EQ(shown, volume.listRoot().at(0).shownTime);
    EXPECT_EQ(std::string(shown), "2001-02-03 4:05");
    EXPECT_EQ(local.tm_sec, 6);
}

}  // namespace

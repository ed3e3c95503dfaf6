// Finding the boot sector: only whole, aligned blocks with the exact label count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "search/image_search.h"
#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

const std::string kNotFound = kBanner +
                              "Searching for start of FAT12 filesystem...not found.\n"
                              "\n"
                              "No FAT12 boot sector was found on any 512-byte boundary of the image.\n";

std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

VolumeLayout layoutAt(std::int64_t position, std::string label = "FAT12   ")
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.bootSectorPosition = position;
    layout.typeLabel = std::move(label);
    return layout;
}

struct NotFoundCase : Labelled {
    std::function<ImageBuilder()> image;
    std::string hint = "";  // the line that names another FAT volume seen on the way
};

class NoBootSector : public ::testing::TestWithParam<NotFoundCase> {};

TEST_P(NoBootSector, SaysSoAndExitsWithTwo)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(GetParam().image());
    EXPECT_EQ(run.out, kNotFound + GetParam().hint);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    , NoBootSector,
    ::testing::Values(
        NotFoundCase{"emptyImage", [] { return ImageBuilder().resize(0); }},
        NotFoundCase{"fat16Label", [] { return ImageBuilder(layoutAt(0, "FAT16   ")).addFile("A.TXT", "a"); },
                     "A FAT16 boot sector was seen at file position 0; gleaner -F 16 reads it.\n"},
        // The first of two foreign boot sectors is named; a FAT32 label sits at offset 82.
        NotFoundCase{"fat32ThenFat16Label",
                     [] {
                         ImageBuilder image = ImageBuilder().resize(0).resize(400 * 1024);
                         image.putBytes(300 * 1024 + 54, "FAT16   ").putBytes(7 * 512 + 82, "FAT32   ");
                         return image.putBytes(3 * 512 + 82, "FAT32  x");  // not the whole 8-byte label
                     },
                     "A FAT32 boot sector was seen at file position 3584; gleaner -F 32 reads it.\n"},
        NotFoundCase{"lowerCaseLabel", [] { return ImageBuilder(layoutAt(0, "fat12   ")).addFile("A.TXT", "a"); }},
        // A whole volume whose boot sector starts 3 bytes past a block boundary.
        NotFoundCase{"unalignedBootSector",
                     [] { return ImageBuilder(layoutAt(512 + 3)).addFile("A.TXT", "a"); }},
        // The label sits in the first block, but the image stops 200 bytes into it.
        NotFoundCase{"imageEndsInsideTheFirstBlock", [] { return ImageBuilder().resize(312); }},
        NotFoundCase{"imageEndsInsideALaterBlock",
                     [] { return ImageBuilder(layoutAt(4 * 512)).resize(4 * 512 + 100); }}),
    caseLabel);

TEST(Search, AcceptsAnyBytesAfterTheFiveLabelBytes)
{
    Sandbox sandbox;
    ImageBuilder image(layoutAt(0, "FAT12\x01zz"));
    image.putBytes(0, std::string(3, '\0'));  // no jump instruction either
    image.addFile("A.TXT", "a");
    const RunResult run = sandbox.run(image);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "a"}}));
}

TEST(Search, TheNearerOfTwoVolumesWins)
{
    Sandbox sandbox;
    const std::int64_t nearPosition = 7 * 512;
    ImageBuilder farVolume(layoutAt(3 * 1024 * 1024));
    farVolume.addFile("FAR.TXT", "far");
    ImageBuilder nearVolume(layoutAt(nearPosition));
    nearVolume.addFile("NEAR.TXT", "near");
    // A stray label too, unaligned, ahead of both.
    farVolume.putBytes(0, asText(nearVolume.bytes())).putBytes(100 + 54, "FAT12");

    const RunResult run = sandbox.run(farVolume);

    EXPECT_NE(run.out.find("Found what appears to be a valid FAT12 FS at file position 3584\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"NEAR.TXT", "near"}}));
}

TEST(Geometry, ZeroSectorsPerClusterIsRefusedAfterTheReports)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 0;
    ImageBuilder image(layout);
    image.putSlot(0, {shortName("A.TXT"), 0x20, 2, 10});

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.out, kBanner +
                           "Searching for start of FAT12 filesystem...found it.\n"
                           "\n"
                           "Found what appears to be a valid FAT12 FS at file position 0\n"
                           "Bytes per sector: 512\n"
                           "Sectors per cluster: 0\n"
                           "Reserved Sectors: 1\n"
                           "Total FATs: 2\n"
                           "Max Root Entries: 224\n"
                           "Sectors Per FAT: 9\n"
                           "\n"
                           "FAT is at 512\n"
                           "Root is at 9728\n"
                           "Data is at 16896\n"
                           "\n"
                           "Cannot extract: the boot sector gives 0 sectors per cluster.\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.files.empty());
}

}  // namespace

namespace {

TEST(Geometry, ExtremeFieldsAreReportedWithoutOverflowThenRefused)
{
    Sandbox sandbox;
    ImageBuilder image;
    // Every field at its largest: the positions lie far past 2^32.
    image.putBytes(11, "\xFF\xFF").putBytes(13, "\xFF").putBytes(14, "\xFF\xFF").putBytes(16, "\xFF");
    image.putBytes(17, "\xFF\xFF").putBytes(22, "\xFF\xFF");

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.out, kBanner +
                           "Searching for start of FAT12 filesystem...found it.\n"
                           "\n"
                           "Found what appears to be a valid FAT12 FS at file position 0\n"
                           "Bytes per sector: 65535\n"
                           "Sectors per cluster: 255\n"
                           "Reserved Sectors: 65535\n"
                           "Total FATs: 255\n"
                           "Max Root Entries: 65535\n"
                           "Sectors Per FAT: 65535\n"
                           "\n"
                           "FAT is at 4294836225\n"
                           "Root is at 1099478073600\n"
                           "Data is at 1099480170720\n"
                           "\n"
                           "Cannot extract: the boot sector gives 65535 bytes per sector.\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.files.empty());
}

TEST(Geometry, RootDirectoryFillsWholeSectors)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = 20;  // 640 bytes: the data area starts at the next sector, 1024 bytes on
    ImageBuilder image(layout);
    image.addFile("A.TXT", "first cluster's data");

    const RunResult run = sandbox.run(image);

    EXPECT_NE(run.out.find("Root is at 9728\nData is at 10752\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "first cluster's data"}}));
}

}  // namespace

namespace {

// The first stripe's read is slow and a later stripe holds a label too: the
// whole run still waits for it and takes the volume nearer the start. (The
// same rule with eight readers sharing the search is the block search's own
// test, on a stand-in device.)
TEST(SlowFirstRead, TheNearestLabelStillWins)
{
    Sandbox sandbox;
    ImageBuilder farVolume(layoutAt(kStripeBytes + 2 * 512));
    farVolume.addFile("FAR.TXT", "far");
    ImageBuilder nearVolume(layoutAt(100 * 512));
    nearVolume.addFile("NEAR.TXT", "near");
    farVolume.putBytes(0, asText(nearVolume.bytes())).resize(8 * kStripeBytes);

    const RunResult run = sandbox.runWithReadFaults(farVolume, {.slow = {{0, 1}}});

    EXPECT_NE(run.out.find("at file position 51200\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"NEAR.TXT", "near"}}));
}

// Writes a sparse image: `size` bytes of holes with `pieces` of data in them.
void writeSparse(const std::filesystem::path& path, std::int64_t size,
                 const std::vector<std::pair<std::int64_t, std::string>>& pieces)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (const auto& [position, bytes] : pieces) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), position), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

// Holes read as zeros and cannot carry a label: they are passed over unread,
// and a volume that starts right where data follows a hole is found. (Were
// the 12 GiB of holes read, the run would take several seconds.)
TEST(SparseImage, VolumeBehindHolesAndDataIsFound)
{
    Sandbox sandbox;
    constexpr std::int64_t kGiB = 1024 * 1024 * 1024;
    ImageBuilder volume;
    volume.addFile("PHOTO.JPG", patternBytes(3000, 5));
    std::string junk = patternBytes(3 * kStripeBytes + 700, 6);
    junk.replace(2 * 512 + 54, 8, "FAT16   ");  // seen on the way, but a FAT12 volume follows
    writeSparse(sandbox.imagePath(), 13 * kGiB,
                {{1 * kGiB + 4096, junk}, {12 * kGiB, asText(volume.bytes())}});

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_NE(run.out.find("at file position 12884901888\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"PHOTO.JPG", patternBytes(3000, 5)}}));
}

TEST(SparseImage, NothingButHolesAndJunkIsNotFound)
{
    Sandbox sandbox;
    writeSparse(sandbox.imagePath(), std::int64_t{8} * 1024 * 1024 * 1024, {{5000 * 512, patternBytes(70000, 7)}});

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_EQ(run.out, kNotFound);
    EXPECT_EQ(run.exitStatus, 2);
}

}  // namespace

// exFAT cards that mkfs.exfat formats and the FUSE exFAT driver fills: a
// camera's folders, names outside ASCII and the BMP and of 200 units and
// more, fragments from deletes and rewrites, folders four deep, behind junk
// or at the start. gleaner -r comes out as the driver reads the card back
// after a fresh mount (names, bytes, times), from a file and through a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "exfat_card.h"
#include "labelled_case.h"
#include "run_gleaner.h"
#include "shell.h"
#include "trees.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

struct ExfatCardCase : Labelled {
    std::string mkfsOptions;
    std::int64_t mib;
    std::int64_t offset;  // junk before the volume
    unsigned seed;
};

void writeFile(const fs::path& path, const std::string& content, const std::string& time)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    mustRunShell("touch -d " + shellQuoted(time) + " " + shellQuoted(path));
}

// A camera's card: photos in DCIM/100CANON, a video, names of every kind,
// a random tree, and a file made fragmented by a delete between two writes.
void fillTheCard(const fs::path& root, unsigned seed)
{
    for (int i = 1; i <= 12; ++i) {
        writeFile(root / "DCIM/100CANON" / ("IMG_" + std::to_string(1000 + i) + ".JPG"),
                  patternBytes(20000 + static_cast<std::size_t>(i) * 7919, seed + static_cast<unsigned>(i)),
                  "2024-08-09 10:11:12");
    }
    writeFile(root / "DCIM/100CANON/MVI_2000.MP4", patternBytes(3 << 20, seed), "2024-08-10 01:02:03");
    writeFile(root / "\u00C9t\u00E9 \U0001F4F7 \u65E5\u672C.txt", "names outside ASCII and the BMP", "2023-01-02 03:04:05");
    writeFile(root / (std::string(120, 'a') + std::string(100, 'b') + ".jpg"), "a name of 224 units", "2022-02-03 04:05:06");
    writeFile(root / "a/b/c/d/deep.txt", "four folders deep", "2021-03-04 05:06:07");
    writeFile(root / "first.bin", patternBytes(300000, seed + 50), "2020-04-05 06:07:08");
    writeFile(root / "between.bin", patternBytes(200000, seed + 51), "2020-04-05 06:07:08");
    fs::remove(root / "first.bin");  // a hole that the next file fills, and goes on past
    writeFile(root / "fragmented.bin", patternBytes(900000, seed + 52), "2020-05-06 07:08:09");
    randomTree(seed, 40000, [&](const std::string& path, const std::string& content) {
        writeFile(root / "tree" / path, content, "2019-06-07 08:09:10");
    });
}

class ExfatCard : public ::testing::TestWithParam<ExfatCardCase> {};

TEST_P(ExfatCard, ComesOutAsTheDriverReadsItFromAFileAndThroughAPipe)
{
    if (const std::string why = whyNoExfatDriver(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ExfatCardCase& c = GetParam();
    Sandbox sandbox;
    const fs::path scratch = sandbox.workDir().parent_path();
    const fs::path volume = scratch / "volume.img";
    mustRunShell("truncate -s " + std::to_string(c.mib) + "M " + shellQuoted(volume) + " && mkfs.exfat " +
                 c.mkfsOptions + " " + shellQuoted(volume) + " >/dev/null");
    {
        DriverMount mount(volume, scratch / "mounted");
        if (!mount.why().empty()) {
            GTEST_SKIP() << mount.why();
        }
        fillTheCard(scratch / "mounted", c.seed);
    }
    {
        DriverMount mount(volume, scratch / "mounted");
        ASSERT_EQ(mount.why(), "");
        mustRunShell("cp -a " + shellQuoted(scratch / "mounted") + "/. " + shellQuoted(scratch / "by-driver"));
    }
    mustRunShell("{ head -c " + std::to_string(c.offset) + " /dev/zero | tr '\\0' 'j'; cat " + shellQuoted(volume) +
                 "; } > " + shellQuoted(sandbox.imagePath()));

    const RunResult run = sandbox.runWithArguments({"-F", "exfat", "-r", sandbox.imagePath().string()});
    const RunResult piped = sandbox.runScript("cat ../image.img | \"$GLEANER\" -r -C ../piped /dev/stdin");

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("Found what appears to be a valid exFAT FS at file position " + std::to_string(c.offset) +
                           "\n"),
              std::string::npos)
        << run.out;
    const auto byDriver = tree(scratch / "by-driver");
    ASSERT_GT(byDriver.size(), 30U) << "the driver's read-back is the card";
    EXPECT_EQ(tree(sandbox.workDir()), byDriver);
    EXPECT_EQ(piped.exitStatus, 0) << piped.out << piped.err;
    EXPECT_EQ(tree(scratch / "piped"), byDriver);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExfatCard,
    ::testing::Values(ExfatCardCase{"clustersOf32KiBAtTheStart", "-c 32K", 64, 0, 1},
                      ExfatCardCase{"clustersOf4KiBBehindJunk", "-c 4K", 48, 3 * 1024 * 1024 + 512, 2},
                      ExfatCardCase{"clustersOf512Bytes", "-c 512", 40, 4096, 3},
                      ExfatCardCase{"clustersOf128KiBWithAPackedBitmap", "-c 128K --pack-bitmap", 96, 0, 4},
                      ExfatCardCase{"clustersOf1MiBAlignedTo4MiB", "-c 1M -b 4M", 128, 1024 * 1024, 5},
                      // A FAT of 5 MiB, which a file run reads a block at a time.
                      ExfatCardCase{"clustersOf512BytesAndALargeFat", "-c 512", 640, 0, 6}),
    caseLabel);

}  // namespace

namespace {

// Photos deleted through the driver come back whole from their free
// clusters; a fragmented file whose chain the driver cleared comes back as
// far as its first fragment, and the report says where it stopped.
TEST(ExfatUndelete, PhotosDeletedThroughTheDriverComeBackWhole)
{
    if (const std::string why = whyNoExfatDriver(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Sandbox sandbox;
    const fs::path scratch = sandbox.workDir().parent_path();
    const fs::path volume = sandbox.imagePath();
    mustRunShell("truncate -s 64M " + shellQuoted(volume) + " && mkfs.exfat -c 4K " + shellQuoted(volume) + " >/dev/null");
    const std::string photo = patternBytes(300000, 1);
    const std::string fragmented = patternBytes(250000, 2);
    {
        DriverMount mount(volume, scratch / "mounted");
        if (!mount.why().empty()) {
            GTEST_SKIP() << mount.why();
        }
        const fs::path card = scratch / "mounted";
        writeFile(card / "DCIM/100CANON/IMG_0001.JPG", photo, "2024-08-09 10:11:12");
        writeFile(card / "hole.bin", patternBytes(100000, 3), "2024-08-09 10:11:12");
        writeFile(card / "kept.bin", patternBytes(200000, 4), "2024-08-09 10:11:12");
        fs::remove(card / "hole.bin");
        writeFile(card / "fragmented.bin", fragmented, "2024-08-09 10:11:12");
        fs::remove(card / "fragmented.bin");
        fs::remove(card / "DCIM/100CANON/IMG_0001.JPG");
    }

    const RunResult run = sandbox.runWithArguments({"-r", "-u", volume.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const Files files = directoryTree(sandbox.workDir());
    EXPECT_EQ(files.count("DCIM/100CANON/IMG_0001.JPG") == 1 ? files.at("DCIM/100CANON/IMG_0001.JPG") : "", photo);
    EXPECT_EQ(files.count("kept.bin") == 1 ? files.at("kept.bin") : "", patternBytes(200000, 4));
    // 25 clusters of 4 KiB in the hole, then kept.bin's.
    EXPECT_EQ(files.count("fragmented.bin") == 1 ? files.at("fragmented.bin") : "", fragmented.substr(0, 102400));
    EXPECT_NE(run.out.find("Warning: deleted file fragmented.bin: cluster "), std::string::npos) << run.out;
}

}  // namespace

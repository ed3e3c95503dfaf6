// FAT16 and FAT32 cards as mkfs.fat formats them and mtools fills them, some
// behind junk or a partition table: gleaner -F all recovers what mcopy -s -m
// copies back out, from a file and through a pipe, and says what a damaged
// FAT32 boot sector or table costs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>

#include "card.h"
#include "labelled_case.h"
#include "run_gleaner.h"
#include "trees.h"
#include "shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;


void fillACameraCard(Card& card)
{
    std::mt19937 random(11);
    for (const char* folder : {"DCIM/100CANON", "DCIM/101CANON"}) {
        for (int photo = 1; photo <= 8; ++photo) {
            char name[40];
            std::snprintf(name, sizeof name, "%s/IMG_%04d.JPG", folder, photo);
            card.file(name, patternBytes(30000 + random() % 300000, static_cast<unsigned>(photo)),
                      "2026-05-06 07:0" + std::to_string(photo) + ":10");
        }
    }
    card.file("MISC/Ünïcödé name spanning several slots.txt", "unicode");
    card.file("MISC/日本語のファイル名.txt", "cjk");
    card.file("A/B/C/three folders down.txt", "deep");
}

struct CardCase : Labelled {
    std::string mkfsOptions;
    std::int64_t mib = 0;
    std::int64_t offset = 0;  // where the volume starts in the image
    unsigned bits = 0;
};

class FatCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(FatCard, ComesOutAsMcopyCopiesItFromAFileAndThroughAPipe)
{
    const CardCase& c = GetParam();
    Card card;
    fillACameraCard(card);
    card.format(c.mkfsOptions, c.mib, c.offset);

    const RunResult run = card.sandbox.runWithArguments({"-F", "all", "-r", "-L", card.image.string()});
    const RunResult piped =
        card.sandbox.runScript("cat ../image.img | \"$GLEANER\" -F all -r -L -C ../piped /dev/stdin");
    const RunResult listed = card.sandbox.runWithArguments({"-F", "all", "-r", "-L", "-l", card.image.string()});
    const RunResult withoutTheOption = card.sandbox.runWithArguments({card.image.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("Found what appears to be a valid FAT" + std::to_string(c.bits) + " FS at file position " +
                           std::to_string(c.offset) + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
    EXPECT_EQ(piped.out, run.out);
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(tree(card.sandbox.workDir().parent_path() / "piped"), tree(card.sandbox.workDir()));
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_NE(listed.out.find(" DCIM/101CANON/IMG_0008.JPG\n"), std::string::npos) << listed.out;
    EXPECT_EQ(withoutTheOption.exitStatus, 2);
    EXPECT_NE(withoutTheOption.out.find("; gleaner -F " + std::to_string(c.bits) + " reads it.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, FatCard,
                         ::testing::Values(CardCase{"fat16", "-F 16", 64, 0, 16},
                                           CardCase{"fat16BehindJunk", "-F 16 -s 8", 128, 3 << 20, 16},
                                           CardCase{"fat32", "-F 32", 300, 0, 32},
                                           CardCase{"fat32BehindAPartitionTable", "-F 32 -s 2", 300, 4 << 20, 32}),
                         caseLabel);

// Trees made at random on FAT16 and FAT32 volumes, some behind junk or a
// partition table, the same ones on every run.
TEST(FatCardTrees, RandomTreesComeOutAsMcopyCopiesThem)
{
    const struct {
        const char* options;
        std::int64_t mib;
        std::int64_t offset;
    } volumes[] = {{"-F 16", 32, 0}, {"-F 16 -s 2", 48, 1 << 20}, {"-F 32 -s 1", 300, 0}, {"-F 32 -s 2", 300, 4 << 20}};
    unsigned seed = 0;
    for (const auto& volume : volumes) {
        ++seed;
        SCOPED_TRACE(std::string(volume.options) + ", seed " + std::to_string(seed));
        Card card;
        randomTree(seed, 9000, [&](const std::string& path, const std::string& content) { card.file(path, content); });
        card.format(volume.options, volume.mib, volume.offset);

        const RunResult run = card.sandbox.runWithArguments({"-F", "all", "-r", "-L", card.image.string()});

        EXPECT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
    }
}

// A file deleted by mdel comes back under -u, in one piece. On a card of
// more than 65,536 clusters a first cluster whose high half is 0 may have
// lost it, as Windows deletes: its JPEG start singles it out, as a photo's does.
TEST(FatCardUndelete, AFileDeletedFromAFat32CardComesBack)
{
    Card card;
    const std::string photo = "\xFF\xD8\xFF\xE1" + patternBytes(250000, 3);
    card.file("DCIM/IMG_0001.JPG", photo);
    card.file("DCIM/IMG_0002.JPG", "kept");
    card.format("-F 32", 300);
    mustRunShell(kMtools + "mdel -i " + shellQuoted(card.volume) + " ::DCIM/IMG_0001.JPG");
    card.placeAt(0);

    const RunResult run = card.sandbox.runWithArguments({"-F", "32", "-r", "-u", card.image.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(readFile(card.sandbox.workDir() / "DCIM/_MG_0001.JPG"), photo);
    EXPECT_EQ(readFile(card.sandbox.workDir() / "DCIM/IMG_0002.JPG"), "kept");
}

// Photos deleted as Windows deletes them, from a card of 130,000 clusters
// that mkfs.fat made and mcopy filled: mdel frees their chains, and their
// entries' high halves are then cleared (bytes 20 and 21). Each photo lies
// past cluster 65,536, behind a big file that is deleted too: each photo's
// low place is free, and holds the big file's bytes, so its JPEG start
// tells its place; the big file fits in its low place alone. -u takes each
// from its one place, whole.
TEST(FatCardUndelete, PhotosDeletedTheWindowsWayComeBackWhole)
{
    Card card;
    const std::string big = patternBytes(40 << 20, 9);  // 40 MiB: the photos from cluster 81,923 on
    card.file("A.BIN", big);
    std::vector<std::string> photos;
    for (int photo = 1; photo <= 3; ++photo) {
        photos.push_back("\xFF\xD8\xFF\xE1" + patternBytes(100000 + 7000 * static_cast<std::size_t>(photo),
                                                            static_cast<unsigned>(photo)));
        card.file("DCIM/IMG_000" + std::to_string(photo) + ".JPG", photos.back());
    }
    card.format("-F 32 -s 1", 64);
    mustRunShell(kMtools + "mdel -i " + shellQuoted(card.volume) +
                 " ::A.BIN ::DCIM/IMG_0001.JPG ::DCIM/IMG_0002.JPG ::DCIM/IMG_0003.JPG");
    std::string volume = readFile(card.volume);
    int cleared = 0;
    for (std::size_t at = volume.find("\xE5MG_000"); at != std::string::npos; at = volume.find("\xE5MG_000", at + 1)) {
        if (at % 32 == 0 && volume.compare(at + 8, 3, "JPG") == 0) {
            card.patch(static_cast<std::int64_t>(at) + 20, std::string("\0\0", 2));
            ++cleared;
        }
    }
    ASSERT_EQ(cleared, 3);

    const RunResult run = card.sandbox.runWithArguments({"-r", "-u", card.image.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    for (int photo = 1; photo <= 3; ++photo) {
        const std::string name = "DCIM/_MG_000" + std::to_string(photo) + ".JPG";
        const std::size_t said = run.out.find("Warning: deleted file " + name +
                                              ": the high half of its first cluster was cleared; cluster ");
        ASSERT_NE(said, std::string::npos) << run.out;
        EXPECT_TRUE(run.out.substr(said, run.out.find('\n', said) - said).ends_with(" was taken, by its JPEG start."))
            << run.out.substr(said, 200);
        EXPECT_TRUE(readFile(card.sandbox.workDir() / name) == photos[static_cast<std::size_t>(photo - 1)]) << name;
    }
    EXPECT_NE(run.out.find("Warning: deleted file _.BIN: the high half of its first cluster was cleared; cluster 3 "
                           "was taken, by its free clusters.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(readFile(card.sandbox.workDir() / "_.BIN") == big);
}

// A FAT32 boot sector or table that a card's damage changed: what can be
// read is, and what cannot is said.
struct Patch {
    std::int64_t at = 0;  // in the volume
    std::string bytes;
};

// Where the volume's two tables start.
struct Tables {
    std::int64_t first = 0;
    std::int64_t second = 0;
};

struct DamageCase : Labelled {
    std::function<std::vector<Patch>(const Tables&)> patches;
    std::string said;  // a line of the report
    int status = 0;
};

class DamagedFat32 : public ::testing::TestWithParam<DamageCase> {};

std::uint32_t le32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

TEST_P(DamagedFat32, IsReadAsFarAsItCanBeAndSaid)
{
    Card card;
    card.file("A.TXT", "first");
    card.file("DIR/B.TXT", "second");
    card.format("-F 32 -s 1 -R 32 -f 2", 300);
    const std::string boot = readFile(card.volume).substr(0, 512);
    const std::int64_t first = 32 * 512;
    const Tables tables{first, first + std::int64_t{le32At(boot, 36)} * 512};
    for (const Patch& patch : GetParam().patches(tables)) {
        card.patch(patch.at, patch.bytes);
    }

    const RunResult run = card.sandbox.runWithArguments({"-F", "all", "-r", card.image.string()});

    EXPECT_NE(run.out.find(GetParam().said), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, GetParam().status) << run.out;
}

std::string le32(std::uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

// The root's first cluster, 2, as mkfs.fat makes it.
constexpr std::int64_t kRootEntry = 2 * 4;

INSTANTIATE_TEST_SUITE_P(
    , DamagedFat32,
    ::testing::Values(
        DamageCase{"rootClusterZero", [](const Tables&) { return std::vector<Patch>{{44, le32(0)}}; },
                   "Cannot extract: the boot sector gives 0 root cluster.\n", 2},
        DamageCase{"rootClusterOne", [](const Tables&) { return std::vector<Patch>{{44, le32(1)}}; },
                   "Cannot extract: the boot sector gives 1 root cluster.\n", 2},
        DamageCase{"rootClusterFree", [](const Tables&) { return std::vector<Patch>{{44, le32(5000)}}; },
                   "Warning: directory /: its first cluster is marked free in the table; read as one cluster.\n", 3},
        DamageCase{"rootClusterPastTheTable", [](const Tables&) { return std::vector<Patch>{{44, le32(0x0FFFFF00)}}; },
                   "Warning: directory / has no valid first cluster; not entered.\n", 3},
        DamageCase{"entriesWithTheirTopBitsSet",
                   [](const Tables& t) {
                       return std::vector<Patch>{{t.first + kRootEntry, le32(0xFFFFFFFF)},
                                                 {t.second + kRootEntry, le32(0xFFFFFFFF)}};
                   },
                   "Grabbing file A.TXT\nFile size: 5\n", 0},
        DamageCase{"theActiveCopyIsTheSecond",
                   [](const Tables& t) {
                       // Mirroring off, the second copy active; the first says the root is free.
                       return std::vector<Patch>{{40, std::string("\x81\x00", 2)}, {t.first + kRootEntry, le32(0)}};
                   },
                   "Grabbing file A.TXT\nFile size: 5\n", 0},
        DamageCase{"aFat16LabelOnAFat32Layout", [](const Tables&) { return std::vector<Patch>{{54, "FAT16   "}}; },
                   "Warning: the boot sector says FAT16, but the volume's layout and its", 0},
        // The backup boot sector at sector 6 stands in for the wiped one.
        DamageCase{"theBootSectorWiped", [](const Tables&) { return std::vector<Patch>{{0, std::string(512, '\0')}}; },
                   "Found what appears to be a valid FAT32 FS at file position 0\n"
                   "Warning: the boot sector at file position 0 is damaged; its backup at file position 3072 is read.\n",
                   0},
        DamageCase{"aTableUnlikeItsVolume",
                   [](const Tables& t) {
                       return std::vector<Patch>{{t.first, le32(0x0FFFFFF0)}, {50, std::string("\0\0", 2)}};
                   },
                   "Warning: the table at file position 16384 does not begin as this volume's table would; the boot "
                   "sector may belong to another volume.\n",
                   0}),
    caseLabel);

// A camera card behind a partition table whose boot sector a bad write
// wiped: the backup that FAT32 keeps at sector 6 is found, the volume is
// read from where it starts, six sectors before, and every file comes out
// in its place, from a file and through a pipe.
TEST(FatCardBootSector, WipedIsReadFromItsBackupInPlace)
{
    Card card;
    fillACameraCard(card);
    constexpr std::int64_t kVolumeAt = 1 << 20;
    card.format("-F 32", 300, kVolumeAt);
    const std::map<std::string, std::string> byMcopy = card.byMcopy();
    card.patch(0, std::string(512, '\0'), kVolumeAt);

    const RunResult run = card.sandbox.runWithArguments({"-r", "-L", "-F", "all", card.image.string()});
    const RunResult piped =
        card.sandbox.runScript("cat ../image.img | \"$GLEANER\" -F all -r -L -C ../piped /dev/stdin");

    EXPECT_NE(run.out.find("Found what appears to be a valid FAT32 FS at file position 1048576\n"
                           "Warning: the boot sector at file position 1048576 is damaged; its backup at file position "
                           "1051648 is read.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(tree(card.sandbox.workDir()), byMcopy);
    EXPECT_EQ(piped.exitStatus, 0) << piped.out;
    EXPECT_EQ(tree(card.sandbox.workDir().parent_path() / "piped"), byMcopy);
}

// Volumes at the borders between the types, as mkfs.fat makes them: FAT12
// at its most clusters (4,084), FAT16 at its least (mkfs.fat makes no fewer
// than 4,087) and its most (65,524), FAT32 at its least (65,525). The two
// counts that mkfs.fat will not fill with mtools, 4,085 for FAT16 and 65,524
// for FAT32, are the same volumes cut short by their free last clusters:
// FAT16 by the count, FAT32 by its layout, as Linux and fsck.fat read them.
struct BorderVolume : Labelled {
    std::string mkfsOptions;
    std::int64_t sectors = 0;
    unsigned bits = 0;
    std::int64_t clustersCut = 0;  // taken off the end by the total sector count
};

class TypeBorderVolume : public ::testing::TestWithParam<BorderVolume> {};

TEST_P(TypeBorderVolume, ComesOutAsMcopyCopiesIt)
{
    const BorderVolume& v = GetParam();
    Card card;
    card.file("A.TXT", "first");
    card.file("DIR/Ünïcödé name.txt", patternBytes(40000, 2));
    card.file("DIR/SUB/C.BIN", patternBytes(300000, 3));
    card.formatBytes(v.mkfsOptions, v.sectors * 512);
    const std::map<std::string, std::string> byMcopy = card.byMcopy();
    if (v.clustersCut > 0) {
        const std::int64_t total = v.sectors - v.clustersCut;
        const bool fat32 = v.bits == 32;
        card.patch(fat32 ? 32 : 19, fat32 ? le32(static_cast<std::uint32_t>(total))
                                          : std::string{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8)});
    }

    const RunResult run = card.sandbox.runWithArguments({"-F", "all", "-r", "-L", card.image.string()});
    const RunResult piped =
        card.sandbox.runScript("cat ../image.img | \"$GLEANER\" -F all -r -L -C ../piped /dev/stdin");

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("Found what appears to be a valid FAT" + std::to_string(v.bits) + " FS"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    EXPECT_EQ(tree(card.sandbox.workDir()), byMcopy);
    EXPECT_EQ(piped.out, run.out);
    EXPECT_EQ(tree(card.sandbox.workDir().parent_path() / "piped"), byMcopy);
}

const std::string kFat12 = "-a -F 12 -s 1 -S 512 -R 1 -r 224";
const std::string kFat16 = "-a -F 16 -s 1 -S 512 -R 1 -r 512";
const std::string kFat32 = "-a -F 32 -s 1 -S 512 -R 32";

INSTANTIATE_TEST_SUITE_P(, TypeBorderVolume,
                         ::testing::Values(BorderVolume{"fat12At4084", kFat12, 4123, 12, 0},
                                           BorderVolume{"fat16At4087", kFat16, 4152, 16, 0},
                                           BorderVolume{"fat16At4085", kFat16, 4152, 16, 2},
                                           BorderVolume{"fat16At65524", kFat16, 66069, 16, 0},
                                           BorderVolume{"fat32At65525", kFat32, 66581, 32, 0},
                                           BorderVolume{"fat32At65524", kFat32, 66581, 32, 1}),
                         caseLabel);

// A 2 TiB card, sparse, as mkfs.fat makes it with 32 KiB clusters: its
// table of 256 MiB is loaded whole, and the run needs little beside it.
TEST(FatCardSparse, A2TiBCardWithAFewFilesComesOutWhole)
{
    Card card;
    card.file("DCIM/100CANON/IMG_0001.JPG", patternBytes(700000, 5));
    card.file("DCIM/100CANON/IMG_0002.JPG", patternBytes(90000, 6));
    card.file("Ünïcödé.txt", "unicode");
    mustRunShell("truncate -s 2T " + shellQuoted(card.image) + " && mkfs.fat -F 32 -s 64 " + shellQuoted(card.image) +
                 " >/dev/null && cd " + shellQuoted(card.host) + " && " + kMtools + "mcopy -s -m -i " +
                 shellQuoted(card.image) + " * ::");
    card.volume = card.image;  // mcopy copies back out of the image itself

    const RunResult run = card.sandbox.runWithArguments({"-F", "all", "-r", "-L", card.image.string()});
    rusage children{};  // mkfs.fat and mcopy, before it, take a few MiB
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);

    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    constexpr std::int64_t kSectorsPerFat = 524224;
    EXPECT_NE(run.out.find("Sectors Per FAT: " + std::to_string(kSectorsPerFat) + "\n"), std::string::npos) << run.out;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(children.ru_maxrss, kSectorsPerFat / 2 + 16 * 1024) << "KiB at the peak: the table and 16 MiB";
#endif
    EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
}

}  // namespace

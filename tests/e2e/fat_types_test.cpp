// -F: which FAT types a run looks for, what its search says, and FAT16 and
// FAT32 volumes made with the image builder where a table's width or a
// root's chain is the point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

const std::string kTypesComplaint = "gleaner: -F takes 12, 16, 32, exfat or all (gleaner --help lists the options)\n";

struct TypesCase : Labelled {
    std::vector<std::string> options;
    std::string err;
    int exitStatus;
};

class FatTypesOption : public ::testing::TestWithParam<TypesCase> {};

TEST_P(FatTypesOption, TakesAListOfTheThreeTypesOrAll)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a", {2});
    image.writeTo(sandbox.imagePath());
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back(sandbox.imagePath().string());

    const RunResult run = sandbox.runWithArguments(arguments);

    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
    if (GetParam().exitStatus == 1) {
        EXPECT_EQ(run.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(, FatTypesOption,
                         ::testing::Values(TypesCase{"twelve", {"-F", "12"}, "", 0},
                                           TypesCase{"aList", {"-F", "16,12"}, "", 0},
                                           TypesCase{"all", {"--fat=all"}, "", 0},
                                           TypesCase{"everyTypeListed", {"-F", "12,16,32,exfat"}, "", 0},
                                           TypesCase{"exfatAlone", {"-F", "exfat"}, "", 2},
                                           TypesCase{"exfatInCapitals", {"-F", "EXFAT"}, kTypesComplaint, 1},
                                           TypesCase{"anotherNumber", {"-F", "8"}, kTypesComplaint, 1},
                                           TypesCase{"empty", {"-F", ""}, kTypesComplaint, 1},
                                           TypesCase{"aTrailingComma", {"-F", "12,"}, kTypesComplaint, 1},
                                           TypesCase{"allInAList", {"-F", "all,12"}, kTypesComplaint, 1},
                                           TypesCase{"aName", {"-F", "FAT32"}, kTypesComplaint, 1},
                                           TypesCase{"missing", {"-F"}, kTypesComplaint, 1}),
                         caseLabel);

TEST(FatTypesSearch, NamesTheTypesLookedForAndTheOneSeen)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "a", {2});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "16,32", sandbox.imagePath().string()});

    EXPECT_EQ(run.out, kOptionsBanner +
                           "Searching for start of FAT filesystem...not found.\n\n"
                           "No FAT16 or FAT32 boot sector was found on any 512-byte boundary of the image.\n"
                           "A FAT12 boot sector was seen at file position 0; gleaner -F 12 reads it.\n");
    EXPECT_EQ(run.exitStatus, 2);
}

// Any option makes a run look for every type, and its banner says what it
// does; -F 12 narrows it, and the run without options stays the FAT12 one.
TEST(FatTypesByDefault, AreEveryTypeWithAnyOptionAndFat12WithNone)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32());
    image.putFile(image.folderSlotPosition(2, 0), "A.TXT", "thirty-two", {10});
    image.resize(image.clusterPosition(12)).writeTo(sandbox.imagePath());
    const std::string path = sandbox.imagePath().string();
    const std::string seen = "A FAT32 boot sector was seen at file position 0; gleaner -F 32 reads it.\n";

    const RunResult recipe = sandbox.runWithArguments({"-r", "-L", "-C", "photos", path});
    const RunResult narrowed = sandbox.runWithArguments({"-r", "-F", "12", path});
    const RunResult plain = sandbox.runWithArguments({path});

    EXPECT_TRUE(recipe.out.starts_with(kOptionsBanner + "Searching for start of FAT filesystem...found it.\n\n"
                                                        "Found what appears to be a valid FAT32 FS at file position 0\n"))
        << recipe.out;
    EXPECT_EQ(recipe.exitStatus, 0);
    EXPECT_EQ(readFile(sandbox.workDir() / "photos/A.TXT"), "thirty-two");
    EXPECT_TRUE(narrowed.out.starts_with(kOptionsBanner)) << narrowed.out;
    EXPECT_TRUE(narrowed.out.ends_with(seen)) << narrowed.out;
    EXPECT_EQ(narrowed.exitStatus, 2);
    EXPECT_TRUE(plain.out.starts_with(kBanner + "Searching for start of FAT12 filesystem...not found.\n")) << plain.out;
    EXPECT_TRUE(plain.out.ends_with(seen)) << plain.out;
    EXPECT_EQ(plain.exitStatus, 2);
}

// A FAT16 table's entries are 16 bits: a chain through cluster 5000, which
// no 12-bit entry could name.
TEST(Fat16Volume, FollowsChainsThroughSixteenBitEntries)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat16(40).withDataClusters(6000));
    const std::string content = patternBytes(1500, 6);
    image.addFile("BIG.BIN", content, {5000, 5001, 3});
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "16", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("BIG.BIN", 1500) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"BIG.BIN", content}}));
}

// A FAT32 root is a chain: its second cluster's files come out too, and
// with -l and through a pipe the same.
TEST(Fat32Volume, WalksItsRootAlongItsChain)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32());
    image.setChain({2, 3});
    image.putFile(image.folderSlotPosition(2, 0), "A.TXT", "in the first", {10});
    for (int slot = 1; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(2, slot), {std::string(11, ' '), 0x20, 0, 0});
    }
    image.putFile(image.folderSlotPosition(3, 0), "B.TXT", "in the second", {11});
    image.resize(image.clusterPosition(12));
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "32", sandbox.imagePath().string()});
    Sandbox piped;
    const RunResult fromPipe = piped.runFromPipe(image, std::vector<std::string>{"-F", "32"});

    EXPECT_NE(run.out.find("Max Root Entries: 0\nSectors Per FAT: 4\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.walkOutput(), grabbed("A.TXT", 12) + grabbed("B.TXT", 13) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "in the first"}, {"B.TXT", "in the second"}}));
    EXPECT_EQ(fromPipe.out, run.out);
    EXPECT_EQ(fromPipe.files, run.files);
}

// A FAT32 root whose own table entry a damaged card left free: its first
// cluster is read, alone, and what it holds comes out, with the damage said.
TEST(Fat32Volume, ReadsARootTheTableMarksFreeAsOneCluster)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32());
    image.putFile(image.folderSlotPosition(2, 0), "A.TXT", "in the root", {10});
    image.setFatEntry(2, 0);
    image.resize(image.clusterPosition(12)).writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "32", sandbox.imagePath().string()});
    Sandbox piped;
    const RunResult fromPipe = piped.runFromPipe(image, std::vector<std::string>{"-F", "32"});

    EXPECT_EQ(run.walkOutput(), "Warning: directory /: its first cluster is marked free in the table; read as one "
                                "cluster.\n" +
                                    grabbed("A.TXT", 11) + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "in the root"}}));
    EXPECT_EQ(fromPipe.out, run.out);
}

// A file of 4 GiB - 1 bytes, the most an entry can say, in one run of
// clusters of 32 KiB on a sparse image: it comes out whole, its bytes past
// 2 GiB and at its very end where they belong.
TEST(Fat32Volume, CopiesAFileOfFourGibibytesLessOne)
{
    constexpr std::uint32_t kSize = 0xFFFFFFFF;
    constexpr std::int32_t kClusterBytes = 32768;
    constexpr std::int32_t kClusters = static_cast<std::int32_t>((std::int64_t{kSize} + kClusterBytes - 1) / kClusterBytes);
    VolumeLayout layout = VolumeLayout::fat32(1032);  // 4 bytes an entry for 132,096 clusters
    layout.sectorsPerCluster = 64;
    layout.totalSectors32 = 4 + 2 * 1032 + (kClusters + 8) * 64;
    ImageBuilder image(layout);
    image.setChain({2});
    std::vector<std::int32_t> chain(static_cast<std::size_t>(kClusters));
    std::iota(chain.begin(), chain.end(), 3);
    image.setChain(chain);
    image.putSlotAt(image.folderSlotPosition(2, 0), {"HUGE    BIN", 0x20, 3, kSize});
    Sandbox sandbox;
    image.writeTo(sandbox.imagePath());
    // Marks where a 32-bit size or position would go wrong; holes between them.
    const std::int64_t data = image.clusterPosition(3);
    const std::vector<std::pair<std::int64_t, std::string>> marks = {
        {0, "first bytes"}, {(std::int64_t{1} << 31) - 5, "across 2 GiB"}, {std::int64_t{kSize} - 9, "last byte"}};
    {
        std::fstream file(sandbox.imagePath(), std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [at, bytes] : marks) {
            file.seekp(data + at);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    std::filesystem::resize_file(sandbox.imagePath(), static_cast<std::uintmax_t>(image.clusterPosition(3 + kClusters)));

    const RunResult listed = sandbox.runWithArguments({"-F", "32", "-l", sandbox.imagePath().string()});
    const RunResult run = sandbox.runWithArguments({"-F", "32", "-C", "out", sandbox.imagePath().string()});

    EXPECT_NE(listed.out.find(" 4294967295 "), std::string::npos) << listed.out;
    EXPECT_EQ(run.walkOutput(), grabbed("HUGE.BIN", kSize) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    const std::filesystem::path copied = sandbox.workDir() / "out" / "HUGE.BIN";
    ASSERT_EQ(std::filesystem::file_size(copied), kSize);
    std::ifstream file(copied, std::ios::binary);
    for (const auto& [at, bytes] : marks) {
        std::string read(bytes.size(), '\0');
        file.seekg(at);
        file.read(read.data(), static_cast<std::streamsize>(read.size()));
        EXPECT_EQ(read, bytes) << "at " << at;
    }
}

// A FAT16 volume whose label at byte 82 says FAT32 and whose own at byte 54
// says nothing: its 16-bit table size and root entries make it FAT16, as
// mdir and fsck.fat read it.
// A folder's chain ends at any end mark (0x...FF8 to 0x...FFF) and at the
// bad mark, of the table's own width, and a FAT32 link is read through its
// low 28 bits: each of these chains gives the walk of the plain end mark,
// both clusters of the folder read and no damage said.
struct ChainEndCase : Labelled {
    unsigned bits;
    std::uint32_t lastEntry;   // the folder's second cluster's entry
    std::uint32_t firstEntry;  // its first cluster's, a link to the second
};

class FolderChainEnd : public ::testing::TestWithParam<ChainEndCase> {};

ImageBuilder folderOfTwoClusters(unsigned bits, std::uint32_t firstEntry, std::uint32_t lastEntry)
{
    ImageBuilder image(bits == 16 ? VolumeLayout::fat16(40).withDataClusters(6000) : VolumeLayout::fat32());
    if (bits == 16) {
        image.addFolder("DIR", {10, 11});
    } else {
        image.setFatEntry(2, image.endMark());
        image.putSlotAt(image.folderSlotPosition(2, 0), {"DIR        ", 0x10, 10, 0});
        image.setChain({10, 11}).putDotEntries(10, 0);
    }
    image.setFatEntry(10, firstEntry).setFatEntry(11, lastEntry);
    for (int slot = 2; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(10, slot), {"FILLER" + std::to_string(10 + slot) + "BIN", 0x20, 0, 0});
    }
    image.putFile(image.folderSlotPosition(11, 0), "TWO.TXT", "in the second", {20});
    return image.resize(image.clusterPosition(21));
}

TEST_P(FolderChainEnd, IsTheWalkOfThePlainEndMark)
{
    const ChainEndCase& c = GetParam();
    const std::uint32_t end = c.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    Sandbox plain;
    Sandbox marked;
    const RunResult expected = plain.runFromPipe(folderOfTwoClusters(c.bits, 11, end), {"-r"});
    folderOfTwoClusters(c.bits, c.firstEntry, c.lastEntry).writeTo(marked.imagePath());

    const RunResult run = marked.runWithArguments({"-r", marked.imagePath().string()});

    EXPECT_EQ(run.out, expected.out);
    EXPECT_NE(run.out.find(grabbed("DIR/TWO.TXT", 13)), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("could not be read"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(, FolderChainEnd,
                         ::testing::Values(ChainEndCase{"fat16BadMark", 16, 0xFFF7, 11},
                                           ChainEndCase{"fat16FirstEndMark", 16, 0xFFF8, 11},
                                           ChainEndCase{"fat16EndMarkFFFE", 16, 0xFFFE, 11},
                                           ChainEndCase{"fat32BadMark", 32, 0x0FFFFFF7, 11},
                                           ChainEndCase{"fat32FirstEndMark", 32, 0x0FFFFFF8, 11},
                                           ChainEndCase{"fat32EndMarkFFFFFFE", 32, 0x0FFFFFFE, 11},
                                           ChainEndCase{"fat32EndMarkWithTopBitsSet", 32, 0xFFFFFFF8, 11},
                                           ChainEndCase{"fat32LinkWithTopBitsSet", 32, 0x0FFFFFFF, 0xF000000B}),
                         caseLabel);

// A FAT32 volume's last cluster is the cluster count plus one: the two
// reserved entries come before the first data cluster.
TEST(Fat32Volume, ReadsAFileInItsLastCluster)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat32(560).withDataClusters(70000));  // an entry for each cluster
    image.setFatEntry(2, image.endMark());
    image.putFile(image.folderSlotPosition(2, 0), "LAST.TXT", "the last cluster", {70001});
    image.writeSparseTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "32", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("LAST.TXT", 16) + kEndLine);
    EXPECT_EQ(run.files, (Files{{"LAST.TXT", "the last cluster"}}));
}

TEST(Fat16Volume, WithAFat32LabelIsReadByItsLayout)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::fat16());
    image.addFile("A.TXT", "sixteen", {3});
    image.putBytes(54, std::string(8, ' ')).putBytes(82, "FAT32   ");
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "all", sandbox.imagePath().string()});

    EXPECT_NE(run.out.find("Found what appears to be a valid FAT32 FS at file position 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.walkOutput(), "Warning: the boot sector says FAT32, but the volume's layout and its 4990 clusters make "
                                "it FAT16; it is read as FAT16.\n" +
                                    grabbed("A.TXT", 7) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.TXT", "sixteen"}}));
}

// Bytes 20 and 21 of an entry are FAT32's high half of its first cluster;
// on FAT12 they mean nothing, and change nothing.
TEST(Fat12Volume, IgnoresTheHighHalfOfAFirstCluster)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "twelve", {2});
    image.putBytes(image.rootPosition() + 20, "\x01\x00");
    image.writeTo(sandbox.imagePath());

    const RunResult plain = sandbox.runWithArguments({sandbox.imagePath().string()});
    const RunResult everyType = sandbox.runWithArguments({"-F", "all", sandbox.imagePath().string()});

    EXPECT_EQ(plain.files, (Files{{"A.TXT", "twelve"}}));
    EXPECT_EQ(everyType.files, (Files{{"A.TXT", "twelve"}}));
}

}  // namespace

namespace {

// At 4,085 clusters a volume is FAT16, below it FAT12, whatever its label
// says: a run that looks for more than FAT12 reads it by its count and
// says so; one that looks for FAT12 alone reads a FAT12 label as FAT12.
struct BorderCase : Labelled {
    VolumeLayout layout;
    std::uint16_t totalSectors;
    std::vector<std::string> options;
    std::string warning;  // "" where the label is what the volume is read as
};

class TypeBorder : public ::testing::TestWithParam<BorderCase> {};

TEST_P(TypeBorder, IsTheClusterCountAsLinuxCountsIt)
{
    VolumeLayout layout = GetParam().layout;
    layout.totalSectors = GetParam().totalSectors;
    Sandbox sandbox;
    ImageBuilder image(layout);
    image.writeTo(sandbox.imagePath());
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back(sandbox.imagePath().string());

    const RunResult run = sandbox.runWithArguments(arguments);

    const std::string geometryEnd = "Sectors Per FAT: " + std::to_string(layout.sectorsPerFat) + "\n\n";
    const std::size_t after = run.out.find(geometryEnd);
    ASSERT_NE(after, std::string::npos) << run.out;
    const std::string next = run.out.substr(after + geometryEnd.size());
    if (GetParam().warning.empty()) {
        EXPECT_EQ(next.find("Warning: the boot sector says"), std::string::npos) << run.out;
    } else {
        EXPECT_NE(run.out.find(GetParam().warning), std::string::npos) << run.out;
    }
}

// The floppy's data area starts at sector 33, the small FAT16 layout's at 10.
INSTANTIATE_TEST_SUITE_P(
    , TypeBorder,
    ::testing::Values(
        BorderCase{"fat12LabelAt4084", VolumeLayout::floppy(), 33 + 4084, {"-F", "all"}, ""},
        BorderCase{"fat12LabelAt4085", VolumeLayout::floppy(), 33 + 4085, {"-F", "all"},
                   "Warning: the boot sector says FAT12, but the volume's layout and its 4085 clusters make it "
                   "FAT16; it is read as FAT16.\n"},
        BorderCase{"fat12LabelAt4085LookingForFat12Alone", VolumeLayout::floppy(), 33 + 4085, {}, ""},
        BorderCase{"fat16LabelAt4084", VolumeLayout::fat16(), 10 + 4084, {"-F", "16"},
                   "Warning: the boot sector says FAT16, but the volume's layout and its 4084 clusters make it "
                   "FAT12; it is read as FAT12.\n"},
        BorderCase{"fat16LabelAt4085", VolumeLayout::fat16(), 10 + 4085, {"-F", "16"}, ""}),
    caseLabel);

}  // namespace

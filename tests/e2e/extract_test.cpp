// Extraction: the entry's size decides what is written, its chain decides from where.
#include <gtest/gtest.h>

#include <functional>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

// 2048-byte clusters keep multi-cluster cases small.
VolumeLayout smallClusters()
{
    VolumeLayout layout = VolumeLayout::floppy();
    // 4 sectors of 512 bytes make the 2048 that the sizes in the tests below are built on.
    layout.sectorsPerCluster = 4;
    layout.maxRootEntries = 16;
    // Two sectors hold 1024 bytes, which at 12 bits each is room for 682 entries, well past
    // cluster 20, the highest one used here.
    layout.sectorsPerFat = 2;
    return layout;
}

// `clusters` must be just long enough for `size`: 3 * 2048 + 5 bytes need four, and an empty file
// has none.
struct IntactCase : Labelled {
    std::size_t size;
    std::vector<std::int32_t> clusters;
};

class IntactChain : public ::testing::TestWithParam<IntactCase> {};

TEST_P(IntactChain, FileHoldsExactlyItsBytes)
{
    const IntactCase& c = GetParam();
    Sandbox sandbox;
    const std::string content = patternBytes(c.size, 7);
    ImageBuilder image(smallClusters());
    image.addFile("DATA.BIN", content, c.clusters);

    const RunResult run = sandbox.run(image);

    // The whole walk is compared, so a warning about a chain that is intact would fail the test
    // too.
    EXPECT_EQ(run.walkOutput(), grabbed("DATA.BIN", c.size) + "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"DATA.BIN", content}}));
}

// The sizes lie on both sides of a cluster's edge: 2047 and 2048 fit in one cluster, 2049 needs a
// second one for a single byte. The last two chains are out of order on disk, so reading on from
// the first cluster would give wrong bytes.
INSTANTIATE_TEST_SUITE_P(, IntactChain,
                         ::testing::Values(IntactCase{"empty", 0, {}},
                                           IntactCase{"oneByte", 1, {2}},
                                           IntactCase{"clusterLessOne", 2047, {2}},
                                           IntactCase{"wholeCluster", 2048, {2}},
                                           IntactCase{"clusterPlusOne", 2049, {2, 3}},
                                           IntactCase{"severalClusters", 3 * 2048 + 5, {2, 3, 4, 5}},
                                           IntactCase{"fragmented", 3 * 2048 + 5, {9, 3, 20, 4}},
                                           IntactCase{"runningBackwards", 2 * 2048 + 1, {7, 6, 5}}),
                         caseLabel);

// 64 KiB clusters, four times the copy buffer, both through the kernel's
// copy and through the buffer where the kernel refuses (a block device,
// another file system).
class LargeClusters : public ::testing::TestWithParam<bool> {};

TEST_P(LargeClusters, ArriveWhole)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::floppy();
    // 4096 * 16 = 65536 bytes in a cluster.
    layout.bytesPerSector = 4096;
    layout.sectorsPerCluster = 16;
    layout.sectorsPerFat = 1;
    const std::string content = patternBytes(65536 + 40000, 8);
    ImageBuilder image(layout);
    // One full cluster and 40000 bytes of the next. The chain runs from 3 back to 2, so the two
    // parts do not lie one after the other in the image and cannot be copied as one piece.
    image.addFile("BIG.BIN", content, {3, 2});

    // With true, the kernel's copy is refused and the data has to go through the buffer; the
    // resulting file must be the same.
    const RunResult run = sandbox.runWithReadFaults(image, {.noKernelCopy = GetParam()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.files, (Files{{"BIG.BIN", content}}));
}

INSTANTIATE_TEST_SUITE_P(, LargeClusters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "throughTheBuffer" : "byTheKernel"; });

TEST(Extract, ChainLongerThanTheSizeIsCutToTheSize)
{
    Sandbox sandbox;
    const std::string content = patternBytes(2048 + 10, 9);
    ImageBuilder image(smallClusters());
    image.addFile("DATA.BIN", content, {2, 3});
    // The chain now goes on to clusters 4 and 5, and other bytes follow directly after the file's
    // 2058th, at offset 10 of cluster 3. Copying too much would therefore show in the content.
    image.setChain({2, 3, 4, 5}).putBytes(image.clusterPosition(3) + 10, patternBytes(2048 * 3, 10));

    const RunResult run = sandbox.run(image);

    // Clusters beyond the size are not a loss, so the status stays 0.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"DATA.BIN", content}}));
}

// A damaged chain keeps what it could copy and says how much is missing.
struct DamagedCase : Labelled {
    std::function<void(ImageBuilder&)> damage;  // applied to a 3-cluster file in clusters 2, 3, 4
    std::size_t recovered;
};

// The file is 6144 bytes long in each case, and its entry keeps saying so unless the damage
// rewrites slot 0.
class DamagedChain : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedChain, KeepsTheReadBytesAndWarns)
{
    const DamagedCase& c = GetParam();
    Sandbox sandbox;
    const std::string content = patternBytes(3 * 2048, 11);
    ImageBuilder image(smallClusters());
    image.addFile("DATA.BIN", content, {2, 3, 4});
    // Damage comes last, because addFile writes the slot and the chain that it changes.
    c.damage(image);

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), grabbed("DATA.BIN", content.size()) + "Warning: only " +
                                    std::to_string(c.recovered) + " of 6144 bytes could be recovered.\n" +
                                    "Reached end of root directory.\n");
    // A short file gives status 3, but what was read is kept under the file's normal name, even if
    // that is nothing at all.
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"DATA.BIN", content.substr(0, c.recovered)}}));
}

// A FAT entry tells what follows its cluster, so the cluster itself is still copied. A bad entry
// for cluster 2 leaves 2048 bytes, and one for cluster 3 leaves 4096. A link back to a cluster
// already read ends the copy, so no data is repeated to fill the size. When the first cluster
// itself is unusable, nothing is recovered and an empty file remains. In the last case the count
// is 2048 + 100 = 2148.
INSTANTIATE_TEST_SUITE_P(
    , DamagedChain,
    ::testing::Values(
        DamagedCase{"endsEarly", [](ImageBuilder& i) { i.setFatEntry(3, 0xFFF); }, 4096},
        DamagedCase{"freeClusterLink", [](ImageBuilder& i) { i.setFatEntry(2, 0x000); }, 2048},
        DamagedCase{"linkToClusterOne", [](ImageBuilder& i) { i.setFatEntry(3, 0x001); }, 4096},
        DamagedCase{"badClusterMark", [](ImageBuilder& i) { i.setFatEntry(2, 0xFF7); }, 2048},
        DamagedCase{"loopsBack", [](ImageBuilder& i) { i.setFatEntry(3, 0x002); }, 4096},
        DamagedCase{"loopsOnItself", [](ImageBuilder& i) { i.setFatEntry(2, 0x002); }, 2048},
        DamagedCase{"firstClusterZero", [](ImageBuilder& i) { i.putSlot(0, {shortName("DATA.BIN"), 0x20, 0, 6144}); }, 0},
        DamagedCase{"firstClusterIsAnEndMark",
                    [](ImageBuilder& i) { i.putSlot(0, {shortName("DATA.BIN"), 0x20, 0xFFF, 6144}); }, 0},
        // The image stops 100 bytes into the second cluster: only read bytes reach the file.
        DamagedCase{"imageEndsInsideACluster", [](ImageBuilder& i) { i.resize(i.clusterPosition(3) + 100); }, 2148}),
    caseLabel);

}  // namespace

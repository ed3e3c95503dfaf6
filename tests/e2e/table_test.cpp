// The allocation table as the extraction sees it on real volume sizes.
#include <gtest/gtest.h>

#include "run_gleaner.h"

namespace {

using namespace testing_support;

// The largest FAT12 volume: 4084 clusters, numbered 2 to 4085, 512 bytes each.
VolumeLayout fullSizeVolume()
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = 16;
    layout.sectorsPerFat = 12;  // 4086 entries need 6129 bytes
    return layout;
}

TEST(Table, ChainsRunThroughTheWholeTwelveBitRange)
{
    Sandbox sandbox;
    // Past the first 1536 table bytes, across cluster 1023/1024, and through
    // 4080 to 4085, which are ordinary clusters on a volume this size.
    const std::vector<std::int32_t> chain{1023, 1024, 2000, 4079, 4080, 4081, 4082, 4083, 4084, 4085};
    const std::string content = patternBytes(chain.size() * 512 - 3, 21);
    ImageBuilder image(fullSizeVolume());
    image.addFile("HIGH.BIN", content, chain).addFile("LOW.BIN", "low", {2});

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), "Grabbing file HIGH.BIN\nFile size: 5117\n"
                                "Grabbing file LOW.BIN\nFile size: 3\n"
                                "Reached end of root directory.\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"HIGH.BIN", content}, {"LOW.BIN", "low"}}));
}

TEST(Table, IsReadFromTheFirstCopyEvenWhenTheSecondDiffers)
{
    Sandbox sandbox;
    const std::string content = patternBytes(3 * 512, 22);
    ImageBuilder image;  // floppy: 9 sectors a copy
    image.addFile("A.BIN", content, {2, 3, 4});
    // Spoil the second copy's entry of cluster 2.
    image.putBytes(image.fatPosition() + 9 * 512 + 3, std::string(1, '\0'));

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"A.BIN", content}}));
}

}  // namespace

// A volume ends at its last cluster: whatever follows it in the image (the
// next partition, as a card's dump holds it) is never read as its data, by
// a chain, a first cluster, a deleted run or a folder, on any FAT width.
#include <gtest/gtest.h>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

// What the image holds past the volume's last cluster: another volume's bytes.
const std::string kNextPartition = "BYTES OF THE NEXT PARTITION";

struct WidthCase : Labelled {
    VolumeLayout layout;
    std::int32_t clusters;  // the volume's data clusters, numbered from 2
};

class VolumeEnd : public ::testing::TestWithParam<WidthCase> {};

TEST_P(VolumeEnd, IsNeverCrossedIntoWhatFollowsIt)
{
    const std::int32_t kLast = GetParam().clusters + 1;
    ImageBuilder image(GetParam().layout.withDataClusters(GetParam().clusters));
    const std::string head(512, 'h');
    // LINK.BIN's chain leaves the volume after its first cluster.
    image.putSlot(0, {"LINK    BIN", 0x20, kLast - 2, 1024});
    image.setChain({kLast - 2, kLast + 1});
    image.putBytes(image.clusterPosition(kLast - 2), head);
    // FAR.BIN starts past the volume; a deleted file runs from the free last cluster on.
    image.putSlot(1, {"FAR     BIN", 0x20, kLast + 2, 5});
    image.putSlot(2, {"\xE5" "EL     BIN", 0x20, kLast, 1024});
    image.putBytes(image.clusterPosition(kLast), head);
    // A folder whose chain leaves the volume after its first, full, cluster,
    // and one that starts past it.
    image.putSlot(3, {"OUT        ", 0x10, kLast - 1, 0});
    image.setChain({kLast - 1, kLast + 3});
    image.putDotEntries(kLast - 1, 0);
    for (int slot = 2; slot < 16; ++slot) {
        image.putSlotAt(image.folderSlotPosition(kLast - 1, slot), {std::string(11, ' '), 0x20, 0, 0});
    }
    image.putSlot(4, {"GONE       ", 0x10, kLast + 3, 0});
    for (std::int32_t past = kLast + 1; past <= kLast + 3; ++past) {
        image.putBytes(image.clusterPosition(past), kNextPartition);
    }
    image.putSlotAt(image.clusterPosition(kLast + 3), {"PLANTED TXT", 0x20, kLast + 1, 27});
    image.resize(image.clusterPosition(kLast + 4));
    Sandbox sandbox;
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "all", "-r", "-u", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), grabbed("LINK.BIN", 1024) + "Warning: only 512 of 1024 bytes could be recovered.\n" +
                                    grabbed("FAR.BIN", 5) + "Warning: only 0 of 5 bytes could be recovered.\n" +
                                    "Entering directory OUT\n"
                                    "Warning: directory OUT could not be read to its end.\n"
                                    "Warning: directory GONE has no valid first cluster; not entered.\n"
                                    "Grabbing deleted file _EL.BIN\nFile size: 1024\n"
                                    "Warning: deleted file _EL.BIN: cluster " +
                                    std::to_string(kLast + 1) +
                                    " is past the end of the volume; 512 of 1024 bytes recovered.\n" + kEndLine);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files, (Files{{"LINK.BIN", head}, {"FAR.BIN", ""}, {"_EL.BIN", head}, {"OUT", "<directory>"}}));
}

INSTANTIATE_TEST_SUITE_P(, VolumeEnd,
                         ::testing::Values(WidthCase{"fat12", VolumeLayout::floppy(), 100},
                                           WidthCase{"fat16", VolumeLayout::fat16(40), 4200},
                                           WidthCase{"fat32", VolumeLayout::fat32(), 100}),
                         caseLabel);

}  // namespace

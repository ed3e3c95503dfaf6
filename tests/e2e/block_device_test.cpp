// A card reader is a block device: its size in stat is 0, and copy_file_range
// refuses it. The plain-read paths must give the same run as a file.
#include <gtest/gtest.h>

#include "run_gleaner.h"
#include "shell.h"

namespace {

using namespace testing_support;

// A card's volume near the start, and one 20 MiB in, past the stripes that
// one reader reads alone (several share the rest on a machine of more than
// one core).
class BlockDevice : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(BlockDevice, ExtractsLikeTheImageFile)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::card();
    layout.bootSectorPosition = GetParam();
    ImageBuilder image(layout);
    image.putBytes(0, patternBytes(static_cast<std::size_t>(GetParam()), 61));
    image.addFile("A.BIN", patternBytes(30000, 62), {2, 3, 4, 5}).addFile("B.BIN", patternBytes(9000, 63), {8, 7});
    image.resize(image.clusterPosition(9));  // a whole number of 512-byte sectors
    image.writeTo(sandbox.imagePath());

    const ShellResult attached = runShell("losetup --find --show --read-only " + shellQuoted(sandbox.imagePath()));
    if (attached.status != 0) {
        GTEST_SKIP() << "no loop device here: " << attached.output;
    }
    const std::string device = attached.output.substr(0, attached.output.find('\n'));
    const RunResult fromDevice = sandbox.runWithArguments({device});
    mustRunShell("losetup --detach " + shellQuoted(device));
    std::filesystem::remove_all(sandbox.workDir());
    std::filesystem::create_directory(sandbox.workDir());
    const RunResult fromFile = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_EQ(fromDevice.out, fromFile.out);
    EXPECT_EQ(fromDevice.exitStatus, 0);
    EXPECT_EQ(fromDevice.files, fromFile.files);
    EXPECT_EQ(fromDevice.files.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(, BlockDevice, ::testing::Values(32 * 512, 20 << 20),
                         [](const auto& info) { return info.param < (1 << 20) ? "nearTheStart" : "twentyMiBIn"; });

}  // namespace

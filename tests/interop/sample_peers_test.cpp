// The committed sample is a volume that other FAT readers accept as it
// stands: fsck.fat finds nothing to mend, and mtools lists and copies out
// exactly the files that gleaner extracts.
#include <gtest/gtest.h>

#include "run_gleaner.h"
#include "shell.h"

namespace {

using namespace testing_support;

const std::string kVolume = std::string(SAMPLE_IMAGE) + "@@16384";

TEST(SamplePeers, FsckFindsNothingToMend)
{
    Sandbox sandbox;
    const auto volume = sandbox.workDir() / "volume.img";
    ASSERT_EQ(runShell("dd if=" + shellQuoted(SAMPLE_IMAGE) + " of=" + shellQuoted(volume) + " bs=512 skip=32").status, 0);
    const ShellResult fsck = runShell("fsck.fat -n " + shellQuoted(volume));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST(SamplePeers, MtoolsCopiesOutWhatGleanerExtracts)
{
    Sandbox sandbox;
    const RunResult run = sandbox.runWithArguments({SAMPLE_IMAGE});
    ASSERT_EQ(run.exitStatus, 0) << run.out;

    const ShellResult listing = runShell("mdir -b -i " + shellQuoted(kVolume) + " ::");
    ASSERT_EQ(listing.status, 0) << listing.output;
    // mtools shows the long name that stands ahead of HOLIDA~1.TXT.
    EXPECT_EQ(listing.output, "::/DCIM/\n::/Holiday notes.txt\n::/DSC00001.JPG\n::/DSC00002.JPG\n");

    for (const auto& [name, content] : run.files) {
        const ShellResult copied = runShell("mtype -i " + shellQuoted(kVolume) + " ::" + name);
        ASSERT_EQ(copied.status, 0) << name << ": " << copied.output;
        EXPECT_TRUE(copied.output == content.bytes) << name;
    }
}

}  // namespace

// exFAT volumes that mkfs.exfat makes and another program's driver fills
// (the FUSE driver over a loop device): their boot regions hold the
// checksum gleaner computes, their boot sectors give the geometry mkfs.exfat
// was asked for, and their root's entry sets the names, sizes and times
// the driver wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "exfat_builder.h"
#include "exfat_card.h"
#include "run_gleaner.h"
#include "shell.h"
#include "volume/entry_time.h"
#include "volume/exfat/entry_set.h"
#include "volume/exfat/exfat_boot.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Returns fewer than count bytes where the file ends early, and none where it cannot be opened,
// because the vector is cut to what the read delivered.
std::vector<std::uint8_t> bytesOf(const fs::path& path, std::int64_t at, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    std::vector<std::uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The driver is used only to write. After the unmount the test reads the image file itself,
// finding the root directory from the boot sector's geometry and walking its records.
TEST(ExfatRecords, AreThoseTheDriverWrote)
{
    if (const std::string why = whyNoExfatDriver(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Sandbox sandbox;
    const fs::path image = sandbox.imagePath();
    mustRunShell("truncate -s 64M " + shellQuoted(image) + " && mkfs.exfat -c 32K " + shellQuoted(image) +
                 " >/dev/null");
    // The second name has a character outside the BMP, which takes two UTF-16 units. The third is
    // 204 units long, so at 15 units a name record it spans 14 records.
    const std::map<std::string, std::string> files = {
        {"IMG_0001.JPG", std::string(70000, 'p')},
        {"\u00C9t\u00E9 \U0001F4F7 photo.jpg", "summer"},
        {std::string(200, 'n') + ".txt", "long"},
    };
    {
        DriverMount mount(image, sandbox.workDir().parent_path() / "mounted");
        if (!mount.why().empty()) {
            GTEST_SKIP() << mount.why();
        }
        for (const auto& [name, content] : files) {
            const fs::path path = sandbox.workDir().parent_path() / "mounted" / name;
            // The temporary stream closes at the end of this statement, before touch runs; a later
            // write would replace the time that touch sets.
            std::ofstream(path, std::ios::binary) << content;
            mustRunShell("touch -d '2024-08-09 10:11:12 UTC' " + shellQuoted(path));
        }
        // Must come before the image is read, so that the driver's writes are in it. The
        // destructor then only detaches the loop device.
        mount.unmount();
    }

    const auto boot = bytesOf(image, 0, 512);
    const ExfatGeometry g = readExfatGeometry(boot, 0);
    EXPECT_FALSE(firstBrokenExfatField(g).has_value());
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.bytesPerCluster, 32768);
    EXPECT_TRUE(bootRegionHoldsItsChecksum(bytesOf(image, 0, 12 * 512), 512));
    // The backup region follows the main one directly: 12 sectors of 512 bytes put it at byte
    // 6144.
    EXPECT_TRUE(bootRegionHoldsItsChecksum(bytesOf(image, 12 * 512, 12 * 512), 512)) << "the backup region";

    // Clusters are numbered from 2, so root cluster 5, say, would start 3 * 32768 = 98304 bytes
    // into the heap. One cluster is enough for three short entry sets.
    const auto root = bytesOf(image, g.heapPosition + (std::int64_t{g.rootCluster} - 2) * g.bytesPerCluster,
                              static_cast<std::size_t>(g.bytesPerCluster));
    std::map<std::string, std::string> found;
    for (std::size_t at = 0; at + kExfatRecordBytes <= root.size() && root[at] != kTypeEndOfDirectory;) {
        // The root also holds records that are no file, such as those of the allocation bitmap and
        // the up-case table; they are stepped over singly.
        if (root[at] != kTypeFile) {
            at += kExfatRecordBytes;
            continue;
        }
        const SetRead read = readEntrySet(std::span(root).subspan(at));
        ASSERT_EQ(read.fault, SetFault::none);
        EXPECT_TRUE(read.set.checksumMatches);
        const EntryTime time = entrySetTime(read.set);
        EXPECT_TRUE(time.known);
        // 1723198272 is 2024-08-09 10:11:12 UTC, the time given to touch.
        EXPECT_EQ(hostTime(time).value_or(0), 1723198272) << entrySetName(read.set);
        found[entrySetName(read.set)] = std::to_string(read.set.dataLength);
        // Steps over the whole set, so its secondary records are not taken for new entries.
        at += read.records * kExfatRecordBytes;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : files) {
        expected[name] = std::to_string(content.size());
    }
    EXPECT_EQ(found, expected);
}

}  // namespace

namespace {

// What the project's builder makes, fsck.exfat finds clean: the hostile
// cases are each one change to a volume that another program takes as whole.
TEST(ExfatBuilderVolumes, AreCleanToFsckExfat)
{
    if (runShell("command -v fsck.exfat").status != 0) {
        GTEST_SKIP() << "needs fsck.exfat (exfatprogs)";
    }
    Sandbox sandbox;
    ExfatBuilder card;
    card.addSet({u"DCIM", "", 5, true, true, 0, ~std::uint64_t{0}, kExfatAugust9});
    card.addSet({u"IMG_0001.JPG", patternBytes(9000, 1), 10, false, true, 0, ~std::uint64_t{0}, kExfatAugust9}, 5);
    card.addSet({u"FRAGMENT.BIN", "", 20, false, false, 10000, ~std::uint64_t{0}, kExfatAugust9}, 5);
    // The chain 20, 30, 21 is not contiguous, so the table has to link it. The bitmap is separate
    // from the table, hence the marks.
    card.setChain({20, 30, 21}).markInUse(20).markInUse(30).markInUse(21);
    card.writeTo(sandbox.imagePath());

    // With -n fsck.exfat only checks and repairs nothing.
    const ShellResult fsck = runShell("fsck.exfat -n " + shellQuoted(sandbox.imagePath()));

    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace

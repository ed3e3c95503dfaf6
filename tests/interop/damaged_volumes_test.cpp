// Real volumes patched into the damage that dumps show: a cut image, a broken
// chain, nonsense geometry, odd name bytes. Each case pins the whole report,
// the files on disk and the exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "real_volume.h"
#include "run_gleaner.h"
#include "shell.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
using namespace std::string_literals;

// A 1.44 MB floppy: 512-byte clusters, the table at 512, the root at 9728,
// the data at 16896. mtools puts the label in slot 0 and the files after it
// in clusters 2-4, 5-6 and 7.
constexpr std::int64_t kFatPosition = 512;
constexpr std::int64_t kFatCopyBytes = 9 * 512;
constexpr std::int64_t kFatCopies = 2;
constexpr std::int64_t kRootPosition = 9728;
constexpr std::int64_t kDataPosition = 16896;
constexpr std::int64_t kClusterBytes = 512;

const std::string kFirst = patternBytes(1500, 51);
const std::string kSecond = patternBytes(700, 52);
const std::string kThird = patternBytes(100, 53);

std::int64_t clusterPosition(std::int32_t cluster)
{
    return kDataPosition + (cluster - 2) * kClusterBytes;
}

std::int64_t slotPosition(int slot)
{
    return kRootPosition + slot * 32;
}

// The image's bytes, with the patches a damaged dump shows.
struct Damage {
    std::string image;

    void put(std::int64_t position, const std::string& bytes) { image.replace(position, bytes.size(), bytes); }
    void putU16(std::int64_t position, std::uint16_t value) { put(position, {char(value & 0xFF), char(value >> 8)}); }
    void putU32(std::int64_t position, std::uint32_t value)
    {
        putU16(position, value & 0xFFFF);
        putU16(position + 2, value >> 16);
    }
    void cut(std::int64_t size) { image.resize(size); }
    void setFatEntry(std::int32_t cluster, std::uint16_t value)
    {
        for (std::int64_t copy = 0; copy < kFatCopies; ++copy) {
            const std::int64_t at = kFatPosition + copy * kFatCopyBytes + cluster * 3 / 2;
            const auto pair = static_cast<std::uint16_t>(static_cast<std::uint8_t>(image[at]) |
                                                         (static_cast<std::uint8_t>(image[at + 1]) << 8));
            putU16(at, withFatEntry(pair, cluster, value));
        }
    }
};

struct DamageCase : Labelled {
    std::function<void(Damage&)> damage;
    std::string walkOutput;
    Files files;
    int exitStatus;
};

std::string shortBy(std::size_t recovered, std::size_t size)
{
    return "Warning: only " + std::to_string(recovered) + " of " + std::to_string(size) +
           " bytes could be recovered.\n";
}

const std::string kAllThree = grabbed("FIRST.TXT", 1500) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100);
const Files kIntactFiles{{"FIRST.TXT", kFirst}, {"SECOND.BIN", kSecond}, {"THIRD.TXT", kThird}};

Files intactBut(const std::string& name, const std::string& content)
{
    Files files = kIntactFiles;
    files[name] = content;
    return files;
}

// The three files, formatted and copied in by the real tools; returns the image.
std::string makeThreeFileVolume(const std::filesystem::path& scratch)
{
    RealVolume volume(scratch, "", 1440);
    volume.copyIn("FIRST.TXT", kFirst);
    volume.copyIn("SECOND.BIN", kSecond);
    volume.copyIn("THIRD.TXT", kThird);
    EXPECT_EQ(volume.clusterRuns("FIRST.TXT") + volume.clusterRuns("SECOND.BIN") + volume.clusterRuns("THIRD.TXT"),
              "<2-4><5-6><7>");
    return readFile(volume.path());
}

class DamagedVolume : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedVolume, RecoversWhatTheImageHoldsAndSaysWhatIsMissing)
{
    const DamageCase& c = GetParam();
    Sandbox sandbox;
    Damage damage{makeThreeFileVolume(sandbox.imagePath().parent_path() / "scratch")};
    c.damage(damage);
    std::ofstream(sandbox.imagePath(), std::ios::binary) << damage.image;

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), c.walkOutput);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    , DamagedVolume,
    ::testing::Values(
        DamageCase{"intact", [](Damage&) {}, kAllThree + kEndLine, kIntactFiles, 0},
        // The dump stops 100 bytes into FIRST.TXT's second cluster.
        DamageCase{"cutInsideFileData", [](Damage& d) { d.cut(clusterPosition(3) + 100); },
                   grabbed("FIRST.TXT", 1500) + shortBy(612, 1500) + grabbed("SECOND.BIN", 700) + shortBy(0, 700) +
                       grabbed("THIRD.TXT", 100) + shortBy(0, 100) + kEndLine,
                   {{"FIRST.TXT", kFirst.substr(0, 612)}, {"SECOND.BIN", ""}, {"THIRD.TXT", ""}}, 3},
        // Slots 0 (the label) and 1 survive; slot 2 is cut 10 bytes in.
        DamageCase{"cutInsideRootDirectory", [](Damage& d) { d.cut(slotPosition(2) + 10); },
                   grabbed("FIRST.TXT", 1500) + shortBy(0, 1500) +
                       "Warning: the image ends inside the root directory.\n",
                   {{"FIRST.TXT", ""}}, 3},
        DamageCase{"chainLoopsBack", [](Damage& d) { d.setFatEntry(3, 2); },
                   grabbed("FIRST.TXT", 1500) + shortBy(1024, 1500) + grabbed("SECOND.BIN", 700) +
                       grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 1024)), 3},
        DamageCase{"chainToClusterZero", [](Damage& d) { d.setFatEntry(2, 0); },
                   grabbed("FIRST.TXT", 1500) + shortBy(512, 1500) + grabbed("SECOND.BIN", 700) +
                       grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 512)), 3},
        DamageCase{"chainToClusterOne", [](Damage& d) { d.setFatEntry(3, 1); },
                   grabbed("FIRST.TXT", 1500) + shortBy(1024, 1500) + grabbed("SECOND.BIN", 700) +
                       grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 1024)), 3},
        // Cluster 0xF00 would lie 1.9 MB in: past the end of a 1.44 MB image.
        DamageCase{"chainPastTheEndOfTheImage", [](Damage& d) { d.setFatEntry(2, 0xF00); },
                   grabbed("FIRST.TXT", 1500) + shortBy(512, 1500) + grabbed("SECOND.BIN", 700) +
                       grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 512)), 3},
        // Cross-linked: FIRST.TXT's chain runs into SECOND.BIN's clusters.
        // Nothing in the table tells which file a shared cluster belongs to.
        DamageCase{"twoChainsShareClusters", [](Damage& d) { d.setFatEntry(3, 5); }, kAllThree + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 1024) + kSecond.substr(0, 476)), 0},
        // The size asks for a fourth cluster that the chain does not have;
        // the third is written whole, its slack included.
        DamageCase{"chainShorterThanTheSize", [](Damage& d) { d.putU32(slotPosition(1) + 28, 2000); },
                   grabbed("FIRST.TXT", 2000) + shortBy(1536, 2000) + grabbed("SECOND.BIN", 700) +
                       grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst + std::string(36, '\0')), 3},
        DamageCase{"chainLongerThanTheSize", [](Damage& d) { d.putU32(slotPosition(1) + 28, 600); },
                   grabbed("FIRST.TXT", 600) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100) + kEndLine,
                   intactBut("FIRST.TXT", kFirst.substr(0, 600)), 0},
        // Name bytes a damaged or foreign slot may hold.
        DamageCase{"nameWithSlash", [](Damage& d) { d.put(slotPosition(1), "A/B     TXT"); },
                   grabbed("A_B.TXT", 1500) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100) + kEndLine,
                   {{"A_B.TXT", kFirst}, {"SECOND.BIN", kSecond}, {"THIRD.TXT", kThird}}, 0},
        DamageCase{"nameWithZeroByte", [](Damage& d) { d.put(slotPosition(1), "AB\0CD   TXT"s); },
                   grabbed("AB_CD.TXT", 1500) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100) + kEndLine,
                   {{"AB_CD.TXT", kFirst}, {"SECOND.BIN", kSecond}, {"THIRD.TXT", kThird}}, 0},
        // 0x05 stores a real first 0xE5, which would otherwise mark the slot deleted.
        DamageCase{"nameStartingWithByteFive", [](Damage& d) { d.put(slotPosition(1), "\x05IRST   TXT"); },
                   grabbed("\xE5IRST.TXT", 1500) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100) + kEndLine,
                   {{"\xE5IRST.TXT", kFirst}, {"SECOND.BIN", kSecond}, {"THIRD.TXT", kThird}}, 0},
        DamageCase{"nameWithHighBytes", [](Damage& d) { d.put(slotPosition(1), "\x80\xE9T     TXT"); },
                   grabbed("\x80\xE9T.TXT", 1500) + grabbed("SECOND.BIN", 700) + grabbed("THIRD.TXT", 100) + kEndLine,
                   {{"\x80\xE9T.TXT", kFirst}, {"SECOND.BIN", kSecond}, {"THIRD.TXT", kThird}}, 0}),
    caseLabel);

// A boot-sector field at 0, at its largest, or just outside what formatters
// make: refused after the two reports, naming the first broken field. Values
// that FAT allows are used as they stand, even where they move the root
// directory into empty space.
struct FieldCase : Labelled {
    std::int64_t offset;
    int width;
    std::uint32_t value;
    std::string reportLine;  // the field report's line for it
    std::string walkOutput;
    Files files;
    int exitStatus;
};

class DamagedField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DamagedField, IsReportedThenRefusedOrUsedAsItStands)
{
    const FieldCase& c = GetParam();
    Sandbox sandbox;
    Damage damage{makeThreeFileVolume(sandbox.imagePath().parent_path() / "scratch")};
    c.width == 1 ? damage.put(c.offset, std::string(1, static_cast<char>(c.value)))
                 : damage.putU16(c.offset, static_cast<std::uint16_t>(c.value));
    std::ofstream(sandbox.imagePath(), std::ios::binary) << damage.image;

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()});

    EXPECT_NE(run.out.find("\n" + c.reportLine + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.walkOutput(), c.walkOutput);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.files, c.files);
}

const std::string kRootBeyondTheImage = "Warning: the image ends before the root directory.\n";

std::string refused(const std::string& valueAndField)
{
    return "Cannot extract: the boot sector gives " + valueAndField + ".\n";
}

INSTANTIATE_TEST_SUITE_P(
    , DamagedField,
    ::testing::Values(
        FieldCase{"bytesPerSectorZero", 11, 2, 0, "Bytes per sector: 0", refused("0 bytes per sector"), {}, 2},
        FieldCase{"bytesPerSectorNotAPowerOfTwo", 11, 2, 255, "Bytes per sector: 255",
                  refused("255 bytes per sector"), {}, 2},
        FieldCase{"bytesPerSectorBelow512", 11, 2, 256, "Bytes per sector: 256", refused("256 bytes per sector"), {}, 2},
        FieldCase{"bytesPerSectorLargest", 11, 2, 65535, "Bytes per sector: 65535",
                  refused("65535 bytes per sector"), {}, 2},
        FieldCase{"sectorsPerClusterZero", 13, 1, 0, "Sectors per cluster: 0", refused("0 sectors per cluster"), {}, 2},
        FieldCase{"sectorsPerClusterNotAPowerOfTwo", 13, 1, 3, "Sectors per cluster: 3",
                  refused("3 sectors per cluster"), {}, 2},
        FieldCase{"sectorsPerClusterLargest", 13, 1, 255, "Sectors per cluster: 255",
                  refused("255 sectors per cluster"), {}, 2},
        FieldCase{"reservedSectorsZero", 14, 2, 0, "Reserved Sectors: 0", refused("0 reserved sectors"), {}, 2},
        FieldCase{"reservedSectorsLargest", 14, 2, 65535, "Reserved Sectors: 65535",
                  "Warning: the image ends inside the allocation table.\n" + kRootBeyondTheImage, {}, 3},
        FieldCase{"tableCountZero", 16, 1, 0, "Total FATs: 0", refused("0 total FATs"), {}, 2},
        // The root directory lands in empty space past the tables.
        FieldCase{"tableCountLargest", 16, 1, 255, "Total FATs: 255", kEndLine, {}, 0},
        FieldCase{"rootEntriesZero", 17, 2, 0, "Max Root Entries: 0", refused("0 max root entries"), {}, 2},
        FieldCase{"rootEntriesLargest", 17, 2, 65535, "Max Root Entries: 65535",
                  grabbed("FIRST.TXT", 1500) + shortBy(0, 1500) + grabbed("SECOND.BIN", 700) + shortBy(0, 700) +
                      grabbed("THIRD.TXT", 100) + shortBy(0, 100) + kEndLine,
                  {{"FIRST.TXT", ""}, {"SECOND.BIN", ""}, {"THIRD.TXT", ""}}, 3},
        FieldCase{"sectorsPerTableZero", 22, 2, 0, "Sectors Per FAT: 0", refused("0 sectors per FAT"), {}, 2},
        FieldCase{"sectorsPerTableLargest", 22, 2, 65535, "Sectors Per FAT: 65535", kRootBeyondTheImage, {}, 3}),
    caseLabel);

}  // namespace

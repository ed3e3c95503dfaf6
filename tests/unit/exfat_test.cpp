// exFAT's boot sector rules and its entry sets, record by record: what a
// set's records say, which sets can be read, the name and time they give.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "volume/entry_time.h"
#include "volume/exfat/entry_set.h"
#include "volume/exfat/exfat_boot.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<std::uint8_t>;

void put(Bytes& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A boot sector of a 64 MiB volume of 512-byte sectors and 32 KiB clusters:
// the FAT at sector 24, 8 sectors long, the heap at 32 with 2,000 clusters.
Bytes bootSector()
{
    Bytes b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    const std::string name = "EXFAT   ";
    std::copy(name.begin(), name.end(), b.begin() + 3);
    put(b, 72, 131072, 8);  // volume length, sectors
    put(b, 80, 24, 4);      // FAT offset
    put(b, 84, 16, 4);      // FAT length: 16 sectors, 2,048 entries
    put(b, 88, 40, 4);      // heap offset
    put(b, 92, 2000, 4);    // cluster count
    put(b, 96, 4, 4);       // root cluster
    b[108] = 9;             // 512-byte sectors
    b[109] = 6;             // 64 sectors a cluster
    b[110] = 1;             // one FAT
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(ExfatGeometry, ComesFromTheBootSectorsFields)
{
    const ExfatGeometry g = readExfatGeometry(bootSector(), 1 << 20);
    EXPECT_EQ(g.bytesPerSector, 512);
    EXPECT_EQ(g.bytesPerCluster, 32768);
    EXPECT_EQ(g.fatPosition, (1 << 20) + 24 * 512);
    EXPECT_EQ(g.heapPosition, (1 << 20) + 40 * 512);
    EXPECT_EQ(g.clusterCount, 2000U);
    EXPECT_EQ(g.rootCluster, 4U);
    EXPECT_FALSE(firstBrokenExfatField(g).has_value());
}

TEST(ExfatGeometry, TheActiveFatIsTheSecondWhereTheFlagsSaySo)
{
    Bytes b = bootSector();
    b[110] = 2;
    put(b, 88, 56, 4);  // the heap after both FATs
    b[106] = 0x01;      // the second FAT is active
    EXPECT_EQ(readExfatGeometry(b, 0).fatPosition, (24 + 16) * 512);
    b[110] = 1;  // with one FAT, the flag can name no other
    EXPECT_EQ(readExfatGeometry(b, 0).fatPosition, 24 * 512);
}

struct FieldCase : Labelled {
    std::size_t offset;
    std::uint64_t value;
    int width;
    ExfatField broken;
};

class ExfatBootField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ExfatBootField, ThatBreaksItsRuleIsTheOneSaid)
{
    const FieldCase& c = GetParam();
    Bytes b = bootSector();
    put(b, c.offset, c.value, c.width);
    const auto broken = firstBrokenExfatField(readExfatGeometry(b, 0));
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->field, c.broken);
}

INSTANTIATE_TEST_SUITE_P(
    , ExfatBootField,
    ::testing::Values(FieldCase{"aByteOfTheZeros", 40, 1, 1, ExfatField::mustBeZero},
                      FieldCase{"sectorsBelow512", 108, 8, 1, ExfatField::bytesPerSectorShift},
                      FieldCase{"sectorsPast4096", 108, 13, 1, ExfatField::bytesPerSectorShift},
                      FieldCase{"clustersPast32MiB", 109, 17, 1, ExfatField::sectorsPerClusterShift},
                      FieldCase{"noFat", 110, 0, 1, ExfatField::fatCount},
                      FieldCase{"threeFats", 110, 3, 1, ExfatField::fatCount},
                      FieldCase{"fatInTheBootRegions", 80, 20, 4, ExfatField::fatOffset},
                      FieldCase{"fatPastTheVolume", 84, 200000, 4, ExfatField::fatOffset},
                      FieldCase{"heapInsideTheFat", 88, 30, 4, ExfatField::clusterHeapOffset},
                      FieldCase{"heapPastTheVolume", 92, 3000, 4, ExfatField::clusterCount},
                      FieldCase{"rootBelowTwo", 96, 1, 4, ExfatField::rootCluster},
                      FieldCase{"rootPastTheHeap", 96, 2002, 4, ExfatField::rootCluster}),
    caseLabel);

// A volume big enough for its heap, whose FAT holds one entry too few.
TEST(ExfatBootFields, MoreClustersThanTheFatHoldsIsSaidWhereTheHeapFits)
{
    Bytes b = bootSector();
    put(b, 72, 1 << 20, 8);
    put(b, 92, 2047, 4);  // 2,049 entries wanted of 2,048
    const auto broken = firstBrokenExfatField(readExfatGeometry(b, 0));
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->field, ExfatField::clusterCount);
}

// The checksum leaves out what changes as the volume is used (its flags,
// its percent in use), and nothing else.
TEST(BootRegion, HoldsItsChecksumWhateverItsFlagsAndUse)
{
    Bytes region(12 * 512, 0);
    const Bytes boot = bootSector();
    std::copy(boot.begin(), boot.end(), region.begin());
    const std::uint32_t sum = bootRegionChecksum(std::span(region).first(11 * 512));
    for (std::size_t at = 11 * 512; at < region.size(); at += 4) {
        put(region, at, sum, 4);
    }
    EXPECT_TRUE(bootRegionHoldsItsChecksum(region, 512));
    region[106] = 0x02;  // dirty
    region[112] = 57;    // percent in use
    EXPECT_TRUE(bootRegionHoldsItsChecksum(region, 512));
    region[3 * 512 + 7] ^= 1;  // an extended boot sector
    EXPECT_FALSE(bootRegionHoldsItsChecksum(region, 512));
    region[3 * 512 + 7] ^= 1;
    region[11 * 512 + 100] ^= 1;  // one of the checksum copies
    EXPECT_FALSE(bootRegionHoldsItsChecksum(region, 512));
    EXPECT_FALSE(bootRegionHoldsItsChecksum(std::span(region).first(11 * 512), 512));
}

// A set's records: a file record, a stream extension, name records.
struct SetBuilder {
    Bytes records;
    std::uint8_t secondaries = 0;

    SetBuilder(const std::u16string& name, std::uint64_t size, std::uint32_t first, bool folder = false)
    {
        const std::size_t nameRecords = (name.size() + 14) / 15;
        secondaries = static_cast<std::uint8_t>(1 + nameRecords);
        records.assign((2 + nameRecords) * 32, 0);
        records[0] = kTypeFile;
        records[1] = secondaries;
        put(records, 4, folder ? 0x10 : 0x20, 2);
        records[32] = kTypeStreamExtension;
        records[33] = 0x03;  // allocation possible, no FAT chain
        records[35] = static_cast<std::uint8_t>(name.size());
        put(records, 40, size, 8);
        put(records, 52, first, 4);
        put(records, 56, size, 8);
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::size_t at = 64 + (i / 15) * 32;
            records[at] = kTypeFileName;
            put(records, at + 2 + (i % 15) * 2, name[i], 2);
        }
    }
    SetBuilder& modified(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset)
    {
        put(records, 12, timestamp, 4);
        records[21] = tenMs;
        records[23] = utcOffset;
        return *this;
    }
    SetBuilder& sealed()
    {
        put(records, 2, entrySetChecksum(records), 2);
        return *this;
    }
    SetBuilder& deleted()
    {
        for (std::size_t at = 0; at < records.size(); at += 32) {
            records[at] &= 0x7F;
        }
        return *this;
    }
};

TEST(EntrySet, SaysWhatItsRecordsHold)
{
    const Bytes records = SetBuilder(u"IMG_0001.JPG", 123456, 9).sealed().records;
    const SetRead read = readEntrySet(records);
    EXPECT_EQ(read.fault, SetFault::none);
    EXPECT_EQ(read.records, 3U);
    EXPECT_TRUE(read.set.checksumMatches);
    EXPECT_FALSE(read.set.deleted);
    EXPECT_FALSE(read.set.folder);
    EXPECT_TRUE(read.set.noFatChain);
    EXPECT_EQ(read.set.dataLength, 123456U);
    EXPECT_EQ(read.set.firstCluster, 9U);
    EXPECT_EQ(entrySetName(read.set), "IMG_0001.JPG");
}

// A deletion clears bit 7 of each record's type and nothing else: the set's
// checksum holds once they are set again.
TEST(EntrySet, DeletedKeepsItsNameSizeAndChecksum)
{
    const Bytes records = SetBuilder(u"Holiday photo.jpg", 5000, 40).sealed().deleted().records;
    const SetRead read = readEntrySet(records);
    EXPECT_EQ(read.fault, SetFault::none);
    EXPECT_TRUE(read.set.deleted);
    EXPECT_TRUE(read.set.checksumMatches);
    EXPECT_EQ(entrySetName(read.set), "Holiday photo.jpg");
}

TEST(EntrySet, AChangedByteFailsTheChecksum)
{
    Bytes records = SetBuilder(u"IMG_0001.JPG", 100, 9).sealed().records;
    records[70] ^= 1;  // a unit of the name
    EXPECT_FALSE(readEntrySet(records).set.checksumMatches);
}

struct FaultCase : Labelled {
    std::size_t offset;  // -1: the records cut to `value` bytes
    std::uint8_t value;
    SetFault fault;
};

class EntrySetFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EntrySetFault, IsToldApart)
{
    const FaultCase& c = GetParam();
    Bytes records = SetBuilder(u"A name of twenty units", 100, 9).records;  // 4 records
    if (c.offset == static_cast<std::size_t>(-1)) {
        records.resize(c.value);
    } else {
        records[c.offset] = c.value;
    }
    EXPECT_EQ(readEntrySet(records).fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    , EntrySetFault,
    ::testing::Values(FaultCase{"cutByTheFoldersEnd", static_cast<std::size_t>(-1), 96, SetFault::cutShort},
                      FaultCase{"oneSecondary", 1, 1, SetFault::secondaryCount},
                      FaultCase{"moreSecondariesThanANameNeeds", 1, 19, SetFault::secondaryCount},
                      FaultCase{"moreSecondariesThanTheFolderHas", 1, 5, SetFault::cutShort},
                      FaultCase{"noStreamFirst", 32, kTypeFileName, SetFault::noStream},
                      FaultCase{"noName", 35, 0, SetFault::nameLength},
                      FaultCase{"nameLongerThanItsRecords", 35, 31, SetFault::nameLength}),
    caseLabel);

struct NameCase : Labelled {
    std::u16string units;
    std::string name;
};

class EntrySetName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntrySetName, IsSafeAsAFilesName)
{
    const EntrySet set = readEntrySet(SetBuilder(GetParam().units, 1, 9).records).set;
    EXPECT_EQ(entrySetName(set), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    , EntrySetName,
    ::testing::Values(NameCase{"outsideTheBmp", u"\U0001F4F7 beach.jpg", "\U0001F4F7 beach.jpg"},
                      NameCase{"slash", u"a/b.txt", "a_b.txt"},
                      NameCase{"dotDot", u"..", "__"},
                      NameCase{"dot", u".", "_"},
                      NameCase{"loneSurrogate", u"x\xD800y.txt", "x_y.txt"},
                      NameCase{"aNulUnit", std::u16string(u"a\0b.txt", 7), "a_b.txt"},
                      NameCase{"control", u"a\x1B[2J.txt", "a_[2J.txt"}),
    caseLabel);

// 255 units of three bytes each are 765 bytes of UTF-8: cut to 255 on a
// character's boundary, the extension kept.
TEST(EntrySetName_, PastTheBytesANameMayHaveIsCutKeepingItsExtension)
{
    const std::u16string units = std::u16string(251, u'\u65E5') + u".jpg";
    const std::string name = entrySetName(readEntrySet(SetBuilder(units, 1, 9).records).set);
    std::string expected;
    for (int i = 0; i < 83; ++i) {
        expected += "\u65E5";
    }
    EXPECT_EQ(name, expected + ".jpg");
    EXPECT_LE(name.size(), 255U);
}

// 2024-08-09 10:11:12 packed: year 44, month 8, day 9, 10 h, 11 min, 6 double seconds.
constexpr std::uint32_t kAugust9 = (44u << 25) | (8u << 21) | (9u << 16) | (10u << 11) | (11u << 5) | 6u;

TEST(EntrySetTime, IsAnInstantWhereItsOffsetIsValid)
{
    // Written at UTC+2 (8 steps of 15 minutes), 1.37 s past the even second.
    const EntrySet set = readEntrySet(SetBuilder(u"A.JPG", 1, 9).modified(kAugust9, 137, 0x80 | 8).records).set;
    const EntryTime time = entrySetTime(set);
    ASSERT_TRUE(time.known);
    EXPECT_EQ(time.clock, EntryTime::Clock::utc);
    EXPECT_EQ(time.seconds, 1723198273 - 2 * 3600);  // 2024-08-09 08:11:13 UTC
    EXPECT_EQ(time.nanoseconds, 370'000'000U);
    EXPECT_EQ(*hostTime(time), 1723198273 - 2 * 3600);
}

TEST(EntrySetTime, WestOfUtcAndWithoutAnOffset)
{
    // UTC-5: -20 steps, as seven bits.
    const EntrySet west = readEntrySet(SetBuilder(u"A.JPG", 1, 9).modified(kAugust9, 0, 0x80 | (0x80 - 20)).records).set;
    EXPECT_EQ(entrySetTime(west).seconds, 1723198272 + 5 * 3600);
    const EntrySet local = readEntrySet(SetBuilder(u"A.JPG", 1, 9).modified(kAugust9, 0, 0x08).records).set;
    EXPECT_EQ(entrySetTime(local).clock, EntryTime::Clock::local);
    EXPECT_EQ(entrySetTime(local).seconds, 1723198272);
    const EntrySet none = readEntrySet(SetBuilder(u"A.JPG", 1, 9).modified(0, 0, 0).records).set;
    EXPECT_FALSE(entrySetTime(none).known);
    const EntrySet pastTheSecond = readEntrySet(SetBuilder(u"A.JPG", 1, 9).modified(kAugust9, 200, 0).records).set;
    EXPECT_FALSE(entrySetTime(pastTheSecond).known);
}

}  // namespace

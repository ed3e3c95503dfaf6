// Recovered files keep the last-write time that their entries store, read in
// the local time zone; an entry without a valid one leaves the time of the
// extraction.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

constexpr std::int64_t kExtractionTime = -1;  // the entry gives no date to keep

struct DateCase : Labelled {
    std::uint16_t time;
    std::uint16_t date;
    std::int64_t utcSeconds;  // the file's modification time with TZ=UTC
};

const DateCase kDates[] = {
    {"firstFatDate", fatTime(0, 0, 0), fatDate(1980, 1, 1), 315532800},
    {"lastFatDate", fatTime(23, 59, 58), fatDate(2107, 12, 31), 4354819198},
    {"ordinary", fatTime(4, 5, 6), fatDate(2001, 2, 3), 981173106},
    {"leapDay", fatTime(12, 0, 0), fatDate(2000, 2, 29), 951825600},
    {"noDateAtAll", fatTime(4, 5, 6), 0, kExtractionTime},
    {"monthZero", 0, fatDate(2001, 0, 3), kExtractionTime},
    {"monthThirteen", 0, fatDate(2001, 13, 3), kExtractionTime},
    {"dayZero", 0, fatDate(2001, 2, 0), kExtractionTime},
    {"dayPastTheMonth", 0, fatDate(2001, 4, 31), kExtractionTime},
    {"noLeapDayIn2100", 0, fatDate(2100, 2, 29), kExtractionTime},
    {"hour24", fatTime(24, 0, 0), fatDate(2001, 2, 3), kExtractionTime},
    {"minute60", fatTime(1, 60, 0), fatDate(2001, 2, 3), kExtractionTime},
    {"seconds60", static_cast<std::uint16_t>(fatTime(1, 2, 0) | 30), fatDate(2001, 2, 3), kExtractionTime},
};

std::int64_t modificationTime(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

// Every case in one volume, run in the zone given; checks each file's time
// against the UTC time less the zone's offset.
void expectDatesIn(const char* zone, std::int64_t offsetSeconds)
{
    SCOPED_TRACE(zone);
    Sandbox sandbox;
    ImageBuilder image;
    for (const DateCase& c : kDates) {
        const auto index = static_cast<int>(&c - kDates);
        const std::string content = c.label;
        image.putBytes(image.clusterPosition(index + 2), content).setChain({index + 2});
        image.putSlot(index, {shortName("F" + std::to_string(index) + ".TXT"), 0x20, index + 2,
                              static_cast<std::uint32_t>(content.size()), c.time, c.date});
    }
    image.writeTo(sandbox.imagePath());
    const std::int64_t before = std::time(nullptr);

    const RunResult run =
        sandbox.runWithArguments({sandbox.imagePath().string()}, [] {}, {{"TZ", zone}});

    ASSERT_EQ(run.exitStatus, 0);
    for (const DateCase& c : kDates) {
        const auto path = sandbox.workDir() / ("F" + std::to_string(&c - kDates) + ".TXT");
        EXPECT_EQ(run.files.at(path.filename().string()), c.label);
        if (c.utcSeconds == kExtractionTime) {
            EXPECT_GE(modificationTime(path), before) << c.label;
        } else {
            EXPECT_EQ(modificationTime(path), c.utcSeconds - offsetSeconds) << c.label;
        }
    }
}

TEST(FileDates, AreTheEntriesLastWriteTimesInTheLocalZone)
{
    expectDatesIn("UTC", 0);
    expectDatesIn("XYZ-5:30", 5 * 3600 + 30 * 60);  // local time runs 5 h 30 ahead of UTC
}

// In a zone with daylight saving, each time is read with the offset in force
// at that moment: winter, summer, and either side of the spring change.
TEST(FileDates, FollowTheZonesDaylightSaving)
{
    Sandbox sandbox;
    ImageBuilder image;
    const struct {
        std::uint16_t time;
        std::uint16_t date;
        std::int64_t seconds;  // as mktime gives it in that zone
    } moments[] = {
        {fatTime(10, 0, 0), fatDate(2026, 1, 10), 1768035600},
        {fatTime(10, 23, 4), fatDate(2026, 7, 14), 1784017384},
        {fatTime(1, 59, 58), fatDate(2026, 3, 29), 1774745998},
        {fatTime(3, 0, 0), fatDate(2026, 3, 29), 1774746000},
        {fatTime(3, 30, 0), fatDate(2026, 10, 25), 1792895400},
    };
    for (int i = 0; i < 5; ++i) {
        image.addFile("D" + std::to_string(i) + ".TXT", "x", {i + 2});
        image.stampSlot(i, moments[i].time, moments[i].date);
    }
    image.writeTo(sandbox.imagePath());

    const RunResult run =
        sandbox.runWithArguments({sandbox.imagePath().string()}, [] {}, {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});

    ASSERT_EQ(run.exitStatus, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(modificationTime(sandbox.workDir() / ("D" + std::to_string(i) + ".TXT")), moments[i].seconds) << i;
    }
}

// A file that came out short, or whose write failed, still carries its date:
// it is the file that was recovered, if only in part.
TEST(FileDates, AreKeptOnFilesThatCameOutShortOrFailedToWrite)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("SHORT.BIN", patternBytes(3000, 1)).addFile("BIG.BIN", patternBytes(5000, 2));
    image.putSlot(0, {"SHORT   BIN", 0x20, 2, 3000, fatTime(4, 5, 6), fatDate(2001, 2, 3)});
    image.putSlot(1, {"BIG     BIN", 0x20, 8, 5000, fatTime(4, 5, 8), fatDate(2001, 2, 3)});
    image.setFatEntry(3, 0);  // SHORT.BIN's chain breaks after its first cluster
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [] {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });

    EXPECT_EQ(run.walkOutput(), grabbed("SHORT.BIN", 3000) + "Warning: only 1024 of 3000 bytes could be recovered.\n" +
                                    grabbed("BIG.BIN", 5000) + "Could not write output file: File too large\n" + kEndLine);
    EXPECT_EQ(modificationTime(sandbox.workDir() / "SHORT.BIN"), 981173106);
    EXPECT_EQ(modificationTime(sandbox.workDir() / "BIG.BIN"), 981173108);
}

}  // namespace

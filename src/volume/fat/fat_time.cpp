// Decoding the packed FAT time and date fields.
#include "volume/fat/fat_time.h"

#include "volume/entry_time.h"

namespace {

constexpr int kFatEpochYear = 1980;

struct DateFields {
    int year;
    int month;
    int day;
};

struct TimeFields {
    int hour;
    int minute;
    int second;
};

// Years since 1980 in bits 15-9, month in 8-5, day in 4-0.
DateFields unpackDate(std::uint16_t date)
{
    return {kFatEpochYear + (date >> 9), (date >> 5) & 0x0F, date & 0x1F};
}

// Hours in bits 15-11, minutes in 10-5, seconds / 2 in 4-0.
TimeFields unpackTime(std::uint16_t time)
{
    return {time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

bool isValid(const DateFields& d, const TimeFields& t)
{
    return isCalendarDate(d.year, d.month, d.day) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 58;
}

}  // namespace

EntryTime fatWriteTime(std::uint16_t time, std::uint16_t date)
{
    if (date == 0) {
        return {};
    }
    const DateFields d = unpackDate(date);
    const TimeFields t = unpackTime(time);
    if (!isValid(d, t)) {
        return {};
    }
    EntryTime written;
    written.known = true;
    written.clock = EntryTime::Clock::local;
    written.seconds = wallClockSeconds(d.year, d.month, d.day, t.hour, t.minute, t.second);
    return written;
}

// An entry's time as the host's clock, from the wall clock of the local zone or from UTC.
#include "volume/entry_time.h"

namespace {

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t daysSinceEpoch(int year, int month, int day)
{
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

std::int64_t secondsAsIfUtc(int year, int month, int day, int hour, int minute, int second)
{
    return daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// How far the local zone stands from UTC at `when`, in seconds. The zone is
// read once: mktime would look at the zone file again for every entry.
std::optional<std::int64_t> zoneOffsetAt(std::int64_t when)
{
    static const bool zoneRead = [] {
        tzset();
        return true;
    }();
    (void)zoneRead;
    const auto moment = static_cast<std::time_t>(when);
    std::tm local{};
    if (::localtime_r(&moment, &local) == nullptr) {
        return std::nullopt;
    }
    return secondsAsIfUtc(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec) -
           when;
}

constexpr int kDosEpochYear = 1980;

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
    return {kDosEpochYear + (date >> 9), (date >> 5) & 0x0F, date & 0x1F};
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

std::optional<std::time_t> hostTime(const EntryTime& time)
{
    if (!time.known) {
        return std::nullopt;
    }
    if (time.clock == EntryTime::Clock::utc) {
        return static_cast<std::time_t>(time.seconds);
    }
    // The wall-clock time less the zone's offset then; a second look settles
    // a time near a change of offset (daylight saving), whose offset is the
    // one in force at the moment itself, not at the same wall-clock time in UTC.
    const std::int64_t wall = time.seconds;
    std::int64_t when = wall;
    for (int look = 0; look < 2; ++look) {
        const auto offset = zoneOffsetAt(when);
        if (!offset) {
            return std::nullopt;
        }
        when = wall - *offset;
    }
    return static_cast<std::time_t>(when);
}

std::int64_t wallClockSeconds(int year, int month, int day, int hour, int minute, int second)
{
    return secondsAsIfUtc(year, month, day, hour, minute, second);
}

bool isCalendarDate(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

std::optional<std::int64_t> dosWallClock(std::uint16_t time, std::uint16_t date)
{
    const DateFields d = unpackDate(date);
    const TimeFields t = unpackTime(time);
    if (!isValid(d, t)) {
        return std::nullopt;
    }
    return wallClockSeconds(d.year, d.month, d.day, t.hour, t.minute, t.second);
}

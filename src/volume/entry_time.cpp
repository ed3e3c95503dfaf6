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

// Decoding the packed FAT time and date fields.
#include "fat12/entry_time.h"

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
    // Seven year bits reach 2107. 0x5A21 gives 45, 1 and 1: 1 January 2025. Month and day may come
    // out as 0, which isValid rejects.
    return {kFatEpochYear + (date >> 9), (date >> 5) & 0x0F, date & 0x1F};
}

// Hours in bits 15-11, minutes in 10-5, seconds / 2 in 4-0.
TimeFields unpackTime(std::uint16_t time)
{
    return {time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, since it indexes the table unchecked.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValid(const DateFields& d, const TimeFields& t)
{
    // The month is tested before daysInMonth runs, so the short circuit keeps its table index in
    // bounds. Seconds are always even: a stored 29 gives 58 and passes, 30 gives 60 and fails.
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.year, d.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 58;
}

}  // namespace

std::optional<std::time_t> entryWriteTime(std::uint16_t time, std::uint16_t date)
{
    if (date == 0) {
        return std::nullopt;
    }
    const DateFields d = unpackDate(date);
    const TimeFields t = unpackTime(time);
    if (!isValid(d, t)) {
        return std::nullopt;
    }
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so January 2025 becomes 125 and 0.
    local.tm_year = d.year - 1900;
    local.tm_mon = d.month - 1;
    local.tm_mday = d.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;  // the zone's rules say whether daylight saving applied
    const std::time_t when = std::mktime(&local);
    // Dates here start in 1980, so -1, a moment before 1970, can only mean failure.
    if (when == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return when;
}

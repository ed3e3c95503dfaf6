// An entry's last-write time as the host's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "volume/entry.h"

// A local time is read in the system's local time zone, as the Linux
// drivers and mtools read FAT's; a UTC time is the instant itself. Nothing
// for an unknown time: such a file keeps the time of extraction.
std::optional<std::time_t> hostTime(const EntryTime& time);

// A wall-clock date and time counted in seconds from 1970-01-01 00:00, as
// though it were UTC: what a local EntryTime holds.
std::int64_t wallClockSeconds(int year, int month, int day, int hour, int minute, int second);

// Whether the month is 1 to 12 and the day one that month has in that year.
bool isCalendarDate(int year, int month, int day);

// The packed date and time of MS-DOS, which FAT's entries and exFAT's
// timestamps both keep: years since 1980 in bits 15-9 of the date, month
// in 8-5, day in 4-0; hours in bits 15-11 of the time, minutes in 10-5,
// seconds / 2 in 4-0. As wall-clock seconds; nothing where a field is out
// of range (month 0 or past 12, a day the month does not have, hour past
// 23, minute past 59, seconds past 58).
std::optional<std::int64_t> dosWallClock(std::uint16_t time, std::uint16_t date);

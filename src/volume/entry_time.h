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

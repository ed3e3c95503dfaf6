// The last-write time that a directory entry stores, as the host's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// FAT keeps a last-write time (hours, minutes, seconds in 2-second steps) and
// date (years since 1980, month, day) in local time with no zone; they are
// read in the system's local time zone, as the Linux FAT driver and mtools
// do. Nothing when the date is 0 or a field is out of range (month 0 or past
// 12, a day the month does not have, hour past 23, minute past 59, seconds
// past 58): such a file keeps the time of extraction.
std::optional<std::time_t> entryWriteTime(std::uint16_t time, std::uint16_t date);

// FAT's packed last-write time and date, as an entry's time.
#pragma once

#include <cstdint>

#include "volume/entry.h"

// FAT keeps a last-write time (hours, minutes, seconds in 2-second steps) and
// date (years since 1980, month, day) in local time with no zone. Unknown
// when the date is 0 or a field is out of range (month 0 or past 12, a day
// the month does not have, hour past 23, minute past 59, seconds past 58).
EntryTime fatWriteTime(std::uint16_t time, std::uint16_t date);

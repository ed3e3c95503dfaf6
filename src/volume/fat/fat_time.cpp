// FAT's packed last-write time and date, as an entry's time.
#include "volume/fat/fat_time.h"

#include "volume/entry_time.h"

EntryTime fatWriteTime(std::uint16_t time, std::uint16_t date)
{
    const auto wall = dosWallClock(time, date);
    if (!wall) {
        return {};
    }
    EntryTime written;
    written.known = true;
    written.clock = EntryTime::Clock::local;
    written.seconds = *wall;
    return written;
}

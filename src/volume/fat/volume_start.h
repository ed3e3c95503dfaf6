// Whether a found FAT16 or FAT32 boot sector starts the volume it describes:
// its table must begin as that volume's does. A FAT32 card whose boot
// sector was wiped (a failing card, a bad write) is found through the copy
// that FAT32 keeps a few sectors further on, and read from there it would
// put every structure those sectors off.
#pragma once

#include <cstdint>

#include "volume/fat/boot_sector.h"
#include "volume/fat/fat_state.h"

struct VolumeStart {
    enum class Kind {
        asFound,      // the table begins as it should, or was not checked (FAT12, a table past the image)
        fromBackup,   // the found sector is the backup copy: the volume starts `backupSectors` before it
        tableUnlike,  // neither holds: the sector may belong to another volume
    };
    Kind kind = Kind::asFound;
    VolumeGeometry geometry;  // the volume as it is read
};

// Checks the table's first entry against the boot sector's media byte: its
// low byte that byte and every other bit of its width set, as formatters,
// Windows and cameras write it. Where that fails and the sector's backup
// field makes it the backup of a volume that starts that many sectors
// before, where the check holds, the volume is read from there.
VolumeStart locateVolume(ImageSource& source, const BootSector& found, const VolumeGeometry& geometry,
                         const FatTypes& types);

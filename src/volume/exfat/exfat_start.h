// Where an exFAT volume starts, and which of its two boot regions is read:
// the main one where its checksum holds, else its backup where that one's
// does; a block found with no boot sector 12 sectors on is a backup whose
// main region is gone.
#pragma once

#include <array>
#include <cstdint>

#include "search/single_stripe.h"
#include "source/image_io.h"
#include "volume/exfat/exfat_boot.h"

struct ExfatStart {
    enum class Kind {
        main,                // the main region, whose checksum holds
        backupForChecksum,   // the main region's checksum fails, its backup's holds
        neitherChecksum,     // neither holds: the main region, as it stands
        backupOfAMissingMain,  // the region found is a backup: the volume starts 12 sectors before it
    };
    Kind kind = Kind::main;
    ExfatGeometry geometry{};
    std::array<std::uint8_t, 512> bootSector{};  // the boot sector read
    std::int64_t bootSectorAt = 0;               // where that one lies
};

ExfatStart locateExfatVolume(ImageSource& source, const ScannedBlock& found);

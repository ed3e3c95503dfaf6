// Deleted FAT32 entries whose first cluster lost its high half. Windows,
// deleting a file or folder from a FAT32 volume, clears bytes 20-21 of the
// entry (the high 16 bits of the first cluster) as well as marking its first
// byte, so that the entry names only the low half: its first cluster is one
// of low + k x 65,536, and nothing in the entry says which.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "volume/fat/directory_entry.h"
#include "volume/fat/fat_table.h"

// The first clusters a deleted entry may have had: where the table is
// FAT32's, the volume has more than 65,536 clusters and the entry's high
// half is 0, each data cluster low + k x 65,536 of the volume, from k = 0
// on. Nothing (the entry's own cluster stands) where there is no choice.
std::vector<std::int32_t> firstClusterCandidates(const FatTable& table, const DirectoryEntry& slot);

// What a file's first bytes are, by the format its short name's extension
// promises: JPEG, MP4, QuickTime, PNG, TIFF and the raw formats built on
// it, AVI, WAV, GIF. Nothing where the extension promises no format with a
// signature of its own. Where a format also ends in bytes of its own (a
// JPEG's end-of-image mark, a PNG's end chunk), `end` holds them.
struct PromisedFormat {
    std::string_view name;  // "JPEG", as the report names it
    std::size_t bytesNeeded = 0;
    bool (*startsLikeIt)(std::span<const std::uint8_t> firstBytes) = nullptr;
    std::string_view end;
};
std::optional<PromisedFormat> promisedFormat(const NameBytes& nameBytes);

// Whether a file's last bytes (as many as the format's `end` holds) are
// those a whole file of the format ends in.
bool endsAsAWholeFile(const PromisedFormat& format, std::span<const std::uint8_t> lastBytes);

// The most first bytes any format's signature needs.
inline constexpr std::size_t kSignatureBytes = 12;

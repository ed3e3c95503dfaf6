// The one working record of a run: the open image, its volume geometry and its allocation table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// FAT12 entries are 12 bits, so cluster numbers run from 0 to 4095 and the
// whole table, packed three bytes to two entries, fits in 6144 bytes.
inline constexpr std::int32_t kClusterNumberLimit = 4096;
inline constexpr std::size_t kFatTableBytes = kClusterNumberLimit * 3 / 2;

using FatTable = std::array<std::uint8_t, kFatTableBytes>;

struct VolumeGeometry {
    std::int64_t bootSectorPosition = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t maxRootEntries = 0;
    std::uint16_t sectorsPerFat = 0;

    // Derived; all positions are absolute offsets from the image's first byte.
    std::int64_t bytesPerCluster = 0;
    std::int64_t fatPosition = 0;
    std::int64_t rootPosition = 0;
    std::int64_t dataPosition = 0;
};

// Which file the image is, whatever name reaches it: an output file that
// turns out to be the same file must never be emptied.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// A source that can only be read forward (a pipe, a FIFO, a socket): from
// the boot sector on, what was read of it is kept in an anonymous memory
// file, so that the later phases can read it at positions like a file.
struct StreamKeep {
    int keptFd = -1;                // the memory file; -1 until the boot sector is found
    std::int64_t keptFrom = 0;      // image position of the memory file's first byte
    std::int64_t streamPosition = 0;  // image position of the stream's next byte
    bool ended = false;             // the stream gave its last byte
    int error = 0;                  // errno of the read or keep that ended it, if one failed
    std::int64_t stoppedAt = -1;    // with an error: image position of the first byte lost
    bool stopReported = false;      // the warning about it is given once
};

struct ImageState {
    int imageFd = -1;  // opened read-only by the driver, never written
    FileIdentity imageIdentity{};
    bool imageIsStream = false;      // decided once, at open
    bool imageMayHaveHoles = false;  // a regular file: SEEK_DATA and SEEK_HOLE mean something
    // Reading a stream moves it on, but the image that readers see does not
    // change, so readers that take the state as const may still fill it.
    mutable StreamKeep stream{};
    VolumeGeometry geometry{};
    FatTable fatTable{};  // all zero until loadFatTable fills it
};

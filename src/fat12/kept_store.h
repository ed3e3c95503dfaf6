// Where a stream's kept bytes lie: in windows of image positions, each held
// in a slot of a memory file while that stays small, and past that in an
// unnamed file of TMPDIR. A big card read through a pipe may need more kept
// than memory should hold (a folder that lies after the files it names, the
// free clusters of a deleted-file run), and what is let go frees its slot
// for what comes next, so the files hold what is kept, not how far the
// stream has come.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>

#include "fat12/byte_range.h"
#include "fat12/fd_io.h"

inline constexpr std::int64_t kKeptWindowBytes = 64 * 1024;
// Slots of the memory file; the spill file's follow them.
inline constexpr std::int64_t kKeptMemorySlots = 1024;  // 64 MiB

class KeptStore {
public:
    KeptStore() = default;
    ~KeptStore();
    KeptStore(const KeptStore&) = delete;
    KeptStore& operator=(const KeptStore&) = delete;

    // Makes the memory file. Returns 0 or the errno of the failure.
    int open();
    bool isOpen() const { return memoryFd_ >= 0; }

    // Keeps `bytes`, which are image positions from `position` on. Where a
    // slot cannot be had or written (a full disk, a file-size limit), what
    // went before is kept, and the errno says why the rest was not.
    Written put(std::int64_t position, std::span<const std::uint8_t> bytes);
    // Reads kept bytes; the caller asks only for what coveredFrom allows.
    ImageRead get(std::int64_t position, std::span<std::uint8_t> into) const;
    // How many bytes from `position` on are kept without a gap.
    std::int64_t coveredFrom(std::int64_t position) const { return ::coveredFrom(kept_, position); }

    // Lets go of what lies outside `ranges`, or inside them.
    void keepOnly(const ByteRanges& ranges);
    void drop(const ByteRanges& ranges);

    std::int64_t bytes() const { return totalBytes(kept_); }

private:
    struct Place {
        int fd;
        std::int64_t offset;
    };
    Place placeOf(std::int64_t slot) const;
    std::int64_t slotFor(std::int64_t window, int& error);
    int openSpillFile();
    void freeEmptyWindows(const ByteRanges& letGo);

    int memoryFd_ = -1;
    int spillFd_ = -1;
    ByteRanges kept_;                                    // image positions held
    std::unordered_map<std::int64_t, std::int64_t> slotOfWindow_;  // window -> slot
    std::set<std::int64_t> freeSlots_;                  // below nextSlot_, lowest first: memory before disk
    std::int64_t nextSlot_ = 0;
};

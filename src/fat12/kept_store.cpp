// A stream's kept bytes, in slots of a memory file and of a spill file.
#include "fat12/kept_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int createMemoryFile()
{
    const int fd = ::memfd_create("gleaner-image", MFD_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    // Where memory files are not to be had: a temporary file, deleted
    // already, that lives on as long as its descriptor.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return -1;
    }
    const int kept = ::dup(::fileno(file));
    std::fclose(file);
    return kept;
}

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Whether any kept range reaches into `range`.
bool keptOverlaps(const ByteRanges& kept, ByteRange range)
{
    const auto first = std::lower_bound(kept.begin(), kept.end(), range.start,
                                        [](const ByteRange& r, std::int64_t at) { return r.end <= at; });
    return first != kept.end() && first->start < range.end;
}

bool windowHoldsKept(const ByteRanges& kept, std::int64_t window)
{
    const std::int64_t start = window * kKeptWindowBytes;
    return keptOverlaps(kept, {start, start + kKeptWindowBytes});
}

}  // namespace

KeptStore::~KeptStore()
{
    for (const int fd : {memoryFd_, spillFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int KeptStore::open()
{
    memoryFd_ = createMemoryFile();
    return memoryFd_ >= 0 ? 0 : errno;
}

// Unnamed from the start where the file system allows it, so that nothing
// of the card is ever left behind in TMPDIR, however the run ends.
int KeptStore::openSpillFile()
{
    const std::string folder = temporaryFolder();
    spillFd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spillFd_ >= 0) {
        return 0;
    }
    std::string name = folder + "/gleaner-kept-XXXXXX";
    spillFd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (spillFd_ < 0) {
        return errno;
    }
    ::unlink(name.c_str());
    return 0;
}

KeptStore::Place KeptStore::placeOf(std::int64_t slot) const
{
    if (slot < kKeptMemorySlots) {
        return {memoryFd_, slot * kKeptWindowBytes};
    }
    return {spillFd_, (slot - kKeptMemorySlots) * kKeptWindowBytes};
}

// The window's slot, or a new one, the lowest free: memory is used again
// before the disk is. -1 with `error` set where none can be had.
std::int64_t KeptStore::slotFor(std::int64_t window, int& error)
{
    if (const auto found = slotOfWindow_.find(window); found != slotOfWindow_.end()) {
        return found->second;
    }
    std::int64_t slot = nextSlot_;
    if (!freeSlots_.empty()) {
        slot = *freeSlots_.begin();
    }
    if (slot >= kKeptMemorySlots && spillFd_ < 0) {
        if ((error = openSpillFile()) != 0) {
            return -1;
        }
    }
    if (slot == nextSlot_) {
        ++nextSlot_;
    } else {
        freeSlots_.erase(freeSlots_.begin());
    }
    slotOfWindow_.emplace(window, slot);
    return slot;
}

Written KeptStore::put(std::int64_t position, std::span<const std::uint8_t> bytes)
{
    Written result;
    while (result.bytes < bytes.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const std::int64_t inWindow = at % kKeptWindowBytes;
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(kKeptWindowBytes - inWindow, static_cast<std::int64_t>(bytes.size() - result.bytes)));
        const std::int64_t slot = slotFor(at / kKeptWindowBytes, result.error);
        if (slot < 0) {
            break;
        }
        const Place place = placeOf(slot);
        const Written put = pwriteAll(place.fd, place.offset + inWindow, bytes.subspan(result.bytes, count));
        include(kept_, {at, at + static_cast<std::int64_t>(put.bytes)});
        result.bytes += put.bytes;
        if (put.error != 0) {
            result.error = put.error;
            break;
        }
    }
    return result;
}

ImageRead KeptStore::get(std::int64_t position, std::span<std::uint8_t> into) const
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const auto slot = slotOfWindow_.find(at / kKeptWindowBytes);
        if (slot == slotOfWindow_.end()) {
            break;
        }
        const std::int64_t inWindow = at % kKeptWindowBytes;
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(kKeptWindowBytes - inWindow, static_cast<std::int64_t>(into.size() - result.bytes)));
        const Place place = placeOf(slot->second);
        const ImageRead got = preadFully(place.fd, place.offset + inWindow, into.subspan(result.bytes, count));
        result.bytes += got.bytes;
        if (got.bytes < count) {
            result.error = got.error != 0 ? got.error : EIO;  // a kept byte must be there
            break;
        }
    }
    return result;
}

void KeptStore::keepOnly(const ByteRanges& ranges)
{
    const ByteRanges wanted = normalized(ranges);
    const ByteRanges letGo = without(kept_, wanted);
    kept_ = intersection(kept_, wanted);
    freeEmptyWindows(letGo);
}

void KeptStore::drop(const ByteRanges& ranges)
{
    const ByteRanges unwanted = normalized(ranges);
    // Most copies kept nothing of what they let go: then nothing is to do.
    if (unwanted.empty() || !keptOverlaps(kept_, {unwanted.front().start, unwanted.back().end})) {
        return;
    }
    const ByteRanges letGo = intersection(kept_, unwanted);
    kept_ = without(kept_, unwanted);
    freeEmptyWindows(letGo);
}

// A window with nothing kept left gives its slot back, and the slot's pages
// go back to memory or the disk at once.
void KeptStore::freeEmptyWindows(const ByteRanges& letGo)
{
    for (const ByteRange& r : letGo) {
        for (std::int64_t window = r.start / kKeptWindowBytes; window <= (r.end - 1) / kKeptWindowBytes; ++window) {
            const auto slot = slotOfWindow_.find(window);
            if (slot == slotOfWindow_.end() || windowHoldsKept(kept_, window)) {
                continue;
            }
            const Place place = placeOf(slot->second);
            // Only the space: a slot is written afresh before it is read.
            ::fallocate(place.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, place.offset, kKeptWindowBytes);
            freeSlots_.insert(slot->second);
            slotOfWindow_.erase(slot);
        }
    }
}

// The block scan: a moving memory map over regular files, plain reads elsewhere.
#include "fat12/block_scan.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fat12/image_io.h"

namespace {

// The search looks at 5 bytes of every 512, so it maps the image instead of
// copying it. A few MiB at a time keep the resident size flat.
constexpr std::size_t kMapWindowBytes = 2 * 1024 * 1024;
constexpr std::size_t kReadChunkBytes = 256 * kBlockBytes;

// Tests the whole blocks of `bytes`, which start at image position `base`.
std::optional<ScannedBlock> firstPassingBlock(std::span<const std::uint8_t> bytes, std::int64_t base,
                                              BlockTest test)
{
    for (std::size_t offset = 0; offset + kBlockBytes <= bytes.size(); offset += kBlockBytes) {
        const auto block = bytes.subspan(offset, kBlockBytes);
        if (test(block)) {
            ScannedBlock found;
            std::copy(block.begin(), block.end(), found.bytes.begin());
            found.position = base + static_cast<std::int64_t>(offset);
            return found;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> regularFileSize(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;  // a block device's st_size is 0: it is read, not mapped
    }
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

MappedScan scanBlocksByMapping(int fd, std::int64_t size, std::int64_t from, std::size_t windowBytes, BlockTest test)
{
    MappedScan scan;
    scan.stoppedAt = from;
    while (scan.stoppedAt < size) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(windowBytes, size - scan.stoppedAt));
        void* window = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(scan.stoppedAt));
        if (window == MAP_FAILED) {
            return scan;
        }
        ::madvise(window, length, MADV_SEQUENTIAL);
        scan.found = firstPassingBlock({static_cast<const std::uint8_t*>(window), length}, scan.stoppedAt, test);
        ::munmap(window, length);
        if (scan.found) {
            return scan;
        }
        // Windows hold whole blocks, so no block straddles two of them.
        scan.stoppedAt += static_cast<std::int64_t>(length);
    }
    return scan;
}

std::optional<ScannedBlock> scanBlocksByReading(const ImageState& state, std::int64_t from, BlockTest test)
{
    std::vector<std::uint8_t> chunk(kReadChunkBytes);
    for (std::int64_t position = from;; position += static_cast<std::int64_t>(chunk.size())) {
        const std::size_t got = readImageAt(state, position, chunk);
        if (auto found = firstPassingBlock(std::span(chunk).first(got), position, test)) {
            return found;
        }
        if (got < chunk.size()) {
            return std::nullopt;
        }
    }
}

std::optional<ScannedBlock> scanBlocks(const ImageState& state, BlockTest test)
{
    std::int64_t from = 0;
    if (const auto size = regularFileSize(state.imageFd)) {
        const MappedScan mapped = scanBlocksByMapping(state.imageFd, *size, 0, kMapWindowBytes, test);
        if (mapped.found || mapped.stoppedAt >= *size) {
            return mapped.found;
        }
        from = mapped.stoppedAt;  // the system refused a mapping: read the rest
    }
    return scanBlocksByReading(state, from, test);
}

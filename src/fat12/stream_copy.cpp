// A stream's copies to files: straight from the stream where the bytes are
// still to come, from what is kept, or back from the file of the run that
// took them; and what each copy lets go of.
#include "fat12/stream_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fat12/interruption.h"

namespace {

// A copy to a file goes in steps of this size.
constexpr std::int64_t kCopyStepBytes = 1 << 20;

}  // namespace

void StreamSource::countReads(const std::vector<ByteRange>& reads, const ByteRanges& alwaysKept)
{
    reads_.plan(reads);
    alwaysKept_ = normalized(alwaysKept);
}

void StreamSource::readBackFrom(int outputFolder)
{
    copied_ = std::make_unique<CopiedBytes>(outputFolder);
}

void StreamSource::copyingInto(const std::string& outputPath, const FileIdentity& identity)
{
    if (copied_) {
        copied_->copyingInto(outputPath, identity);
    }
}

// A copy needs its bytes only once: what no later read needs is let go
// before the copy starts, so that what arrives during it is not kept at all.
ImageCopy StreamSource::copyToFile(std::int64_t position, std::uint64_t count, int fd)
{
    const std::int64_t end = endOf(position, count);
    // Where the copy starts in its file, where a later read finds its bytes.
    const off_t fileOffset = copied_ ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const ByteRanges done =
        fileOffset >= 0 ? ByteRanges{{position, end}} : without(reads_.read({position, end}), alwaysKept_);
    for (const ByteRange& r : done) {
        wanted_.remove(r);
    }
    ImageCopy copied;
    std::vector<std::uint8_t> buffer;
    while (copied.written < count && !interrupted()) {
        const auto at = position + static_cast<std::int64_t>(copied.written);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyStepBytes, end - at));
        if (const std::size_t moved = spliceToFile(at, want, fd); moved > 0) {
            copied.written += moved;
            continue;
        }
        buffer.resize(want);
        const ImageRead got = readForCopy(at, std::span(buffer).first(want));
        copied.writeError = writeAll(fd, std::span(buffer).first(got.bytes));
        if (copied.writeError != 0) {
            break;  // what reached the file before the failure is unknown; count none of it
        }
        copied.written += got.bytes;
        if (got.bytes < want) {
            break;
        }
    }
    if (fileOffset >= 0) {
        copied_->copied({position, position + static_cast<std::int64_t>(copied.written)}, fileOffset);
    }
    store_.drop(done);
    return copied;
}

// Where none of the bytes is kept or wanted kept, a pipe's pages go
// straight into the file, without passing through gleaner: a pipe is
// otherwise read at half the rate the file is written. Returns how many
// moved; 0 where they cannot (the stream is no pipe, something of them is
// to be kept, or the move failed, which the copy through a buffer then
// tells as a failed read or write).
std::size_t StreamSource::spliceToFile(std::int64_t position, std::size_t count, int fd)
{
    const ByteRange range{position, position + static_cast<std::int64_t>(count)};
    if (!spliceWorks_ || keepEverything_ || !standsAt(position) || !wanted_.within(range).empty()) {
        return 0;
    }
    std::size_t moved = 0;
    while (moved < count) {
        const ssize_t n = ::splice(fd_, nullptr, fd, nullptr, count - moved, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
            position_ += n;
        } else if (n == 0) {
            ended_ = true;
            break;
        } else if (errno == EINTR) {
            if (interrupted()) {
                break;
            }
        } else {
            spliceWorks_ = errno != EINVAL && errno != ESPIPE && errno != EBADF && errno != ENOSYS;
            break;
        }
    }
    return moved;
}

// Bytes the stream has passed are held or lost; only from where it stands
// can a copy take them straight from it.
bool StreamSource::standsAt(std::int64_t position)
{
    if (!store_.isOpen() || position < keptFrom_ || position < position_ || ended_) {
        return false;
    }
    readOnThrough(position);
    return position_ == position && !ended_;
}

ImageRead StreamSource::readForCopy(std::int64_t position, std::span<std::uint8_t> into)
{
    ImageRead result;
    while (result.bytes < into.size()) {
        const std::int64_t at = position + static_cast<std::int64_t>(result.bytes);
        const auto rest = into.subspan(result.bytes);
        ImageRead got;
        if (at >= keptFrom_ && heldFrom(at) > 0) {
            // Held bytes first, and no further: reading on here would pass
            // the copy's own bytes, which are no longer kept.
            got = readHeld(at, rest);
            result.bytes += got.bytes;
            if (got.error != 0 || got.bytes == 0) {
                result.error = got.error;
                break;
            }
            continue;
        }
        if (standsAt(at)) {
            got = readForward(rest);
            keep(at, rest.first(got.bytes));
            noteIfNeededPastStop(at, rest.size());
        } else {
            got = readAt(at, rest);
        }
        result.bytes += got.bytes;
        if (got.bytes < rest.size()) {
            result.error = got.error;
            break;
        }
    }
    return result;
}

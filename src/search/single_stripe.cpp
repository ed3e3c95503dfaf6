// Reading one stripe of the image and testing each of its whole blocks.
#include "search/single_stripe.h"

#include <algorithm>
#include <cstring>
#include <new>


namespace {

constexpr std::size_t kPageBytes = 4096;

// Four million blocks a 2 GiB image: the first byte alone rules out nearly
// all of them, and only a match on it pays for the full comparison.
bool carries(const std::uint8_t* block, const BlockMark& mark)
{
    const auto* expected = reinterpret_cast<const std::uint8_t*>(mark.bytes.data());
    return block[mark.offset] == expected[0] && std::memcmp(block + mark.offset, expected, mark.bytes.size()) == 0;
}

// The first byte of every mark at its offset, each place once (the FAT12 and
// FAT16 labels share theirs): a block that matches none of them carries no
// mark, and nearly every block is ruled out by these few loads alone.
class FirstBytes {
public:
    explicit FirstBytes(const Marks& marks)
    {
        for (const BlockMark& mark : marks.wanted) {
            add(mark);
        }
        for (const BlockMark& mark : marks.noted) {
            add(mark);
        }
    }

    bool mayMatch(const std::uint8_t* block) const
    {
        bool any = everyBlock_;
        for (std::size_t i = 0; i < count_; ++i) {
            any |= block[offsets_[i]] == bytes_[i];
        }
        return any;
    }

private:
    void add(const BlockMark& mark)
    {
        const auto first = static_cast<std::uint8_t>(mark.bytes[0]);
        for (std::size_t i = 0; i < count_; ++i) {
            if (offsets_[i] == mark.offset && bytes_[i] == first) {
                return;
            }
        }
        if (count_ == offsets_.size()) {
            everyBlock_ = true;  // more places than kept: every block gets the full test
            return;
        }
        offsets_[count_] = mark.offset;
        bytes_[count_] = first;
        ++count_;
    }

    std::array<std::size_t, 4> offsets_{};
    std::array<std::uint8_t, 4> bytes_{};
    std::size_t count_ = 0;
    bool everyBlock_ = false;
};

// A stripe that failed, read again one block at a time, so that only the
// blocks that really cannot be read are lost.
Findings scanBlockByBlock(const PositionedSource& source, std::int64_t position, std::span<std::uint8_t> stripe,
                          const Marks& marks)
{
    Findings findings;
    std::int64_t unreadable = 0;
    for (std::size_t offset = 0; offset < stripe.size(); offset += kBlockBytes) {
        const auto block = stripe.subspan(offset, kBlockBytes);
        const std::int64_t at = position + static_cast<std::int64_t>(offset);
        const ImageRead got = source.readAt(at, block);
        if (got.failed()) {
            ++unreadable;
            continue;
        }
        testBlocks(block.first(got.bytes), at, marks, findings);
        if (findings.found || got.bytes < block.size()) {
            findings.imageEnded = !findings.found;
            break;
        }
    }
    findings.unreadable.emplace_back(position, unreadable);
    return findings;
}

}  // namespace

AlignedBuffer tryStripeBuffer()
{
    return AlignedBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, kStripeBytes)));
}

void testBlocks(std::span<const std::uint8_t> bytes, std::int64_t base, const Marks& marks, Findings& findings)
{
    const FirstBytes probes(marks);
    for (std::size_t offset = 0; offset + kBlockBytes <= bytes.size(); offset += kBlockBytes) {
        const std::uint8_t* block = bytes.data() + offset;
        if (!probes.mayMatch(block)) {
            continue;
        }
        const std::int64_t position = base + static_cast<std::int64_t>(offset);
        for (std::size_t i = 0; i < marks.wanted.size(); ++i) {
            if (carries(block, marks.wanted[i])) {
                findings.found.emplace();
                std::copy_n(block, kBlockBytes, findings.found->bytes.begin());
                findings.found->position = position;
                findings.found->mark = i;
                return;
            }
        }
        for (std::size_t i = 0; !findings.noted && i < marks.noted.size(); ++i) {
            if (carries(block, marks.noted[i])) {
                findings.noted = NotedBlock{position, i};
            }
        }
    }
}

void Findings::merge(Findings&& other)
{
    if (other.found && (!found || other.found->position < found->position)) {
        found = std::move(other.found);
    }
    if (other.noted && (!noted || other.noted->position < noted->position)) {
        noted = other.noted;
    }
    unreadable.insert(unreadable.end(), other.unreadable.begin(), other.unreadable.end());
    imageEnded = imageEnded || other.imageEnded;
    settledBytes += other.settledBytes;
}

std::int64_t Findings::unreadableAhead() const
{
    std::int64_t count = 0;
    for (const auto& [stripe, blocks] : unreadable) {
        if (!found || stripe <= found->position) {
            count += blocks;
        }
    }
    return count;
}

Findings scanStripe(const PositionedSource& source, std::int64_t position, std::span<std::uint8_t> stripe,
                    const Marks& marks)
{
    const ImageRead got = source.readAt(position, stripe);
    if (got.failed()) {
        return scanBlockByBlock(source, position, stripe, marks);
    }
    Findings findings;
    testBlocks(stripe.first(got.bytes), position, marks, findings);
    findings.imageEnded = !findings.found && got.bytes < stripe.size();
    return findings;
}

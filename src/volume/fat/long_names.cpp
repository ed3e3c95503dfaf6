// Long names: gathering their slots, checking them, and decoding UTF-16.
#include "volume/fat/long_names.h"

#include "volume/names.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kLastPartMark = 0x40;
constexpr std::uint8_t kOrderMask = 0x1F;

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Each step rotates the eight-bit sum right by one, then adds the byte modulo 256: 0x41 then 0x42
// gives 0x41, rotated to 0xA0, then 0xE2.
std::uint8_t shortNameChecksum(const NameBytes& nameBytes)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : nameBytes) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
    }
    return sum;
}

void LongNameSlots::reset()
{
    // Both checksums may stay stale: they are compared only once a new slot has set them.
    parts_.clear();
    expected_ = 0;
    whole_ = false;
    deleted_.parts.clear();
    deletedConsistent_ = true;
}

void LongNameSlots::take(const DirectoryEntry& slot)
{
    if (!isLongNameSlot(slot)) {
        reset();
    } else if (slot.nameBytes[0] == kDeletedMark) {
        // This must be tested before the live case: 0xE5 has the 0x40 bit set and 5 in its low
        // bits, so takeLive would start a five-part name.
        takeDeleted(slot);
    } else {
        takeLive(slot);
    }
}

void LongNameSlots::takeDeleted(const DirectoryEntry& slot)
{
    parts_.clear();
    expected_ = 0;
    whole_ = false;
    // The stored checksum follows the latest slot, but one mismatch sticks until the next reset,
    // so checksums A, B, B still give no name.
    if (!deleted_.parts.empty() && slot.longNameChecksum != deleted_.checksum) {
        deletedConsistent_ = false;
    }
    deleted_.checksum = slot.longNameChecksum;
    deleted_.parts.push_back(slot.longNameUnits);
}

void LongNameSlots::takeLive(const DirectoryEntry& slot)
{
    deleted_.parts.clear();
    deletedConsistent_ = true;
    const std::uint8_t order = slot.nameBytes[0];
    const unsigned number = order & kOrderMask;
    if ((order & kLastPartMark) != 0) {
        parts_.clear();  // a sequence starts here, whatever came before
        expected_ = 0;
        whole_ = false;
        if (number == 0) {
            return;
        }
        checksum_ = slot.longNameChecksum;
    } else if (expected_ == 0 || number != expected_ || slot.longNameChecksum != checksum_) {
        // With expected_ back at 0, later parts are refused too, until a slot marked 0x40 starts a
        // new sequence.
        reset();  // a slot out of its place: a missing or foreign part
        return;
    }
    parts_.push_back(slot.longNameUnits);
    // Orders 0x43, 2, 1 leave 2, 1, 0 expected, and the last makes the name whole; a lone 0x41 is
    // whole at once.
    expected_ = number - 1;
    whole_ = number == 1;
}

std::optional<std::string> LongNameSlots::nameOf(const DirectoryEntry& entry)
{
    const bool fits = whole_ && shortNameChecksum(entry.nameBytes) == checksum_;
    std::vector<std::uint16_t> units;
    // Parts were stored last first, so walking them backwards puts the units in reading order;
    // this must come before the reset clears them.
    for (auto part = parts_.rbegin(); fits && part != parts_.rend(); ++part) {
        units.insert(units.end(), part->begin(), part->end());
    }
    reset();
    return fits ? decodeLongName(units) : std::nullopt;
}

std::optional<DeletedLongName> LongNameSlots::deletedNameOf(const DirectoryEntry&)
{
    std::optional<DeletedLongName> name;
    if (!deleted_.parts.empty() && deletedConsistent_) {
        name = deleted_;
    }
    reset();
    return name;
}

std::optional<std::string> decodeLongName(const std::vector<std::uint16_t>& units)
{
    const std::string name = safeUtf8(units);
    // The limit counts UTF-8 bytes, not units: 100 characters of three bytes each make 300, and
    // the name is refused rather than cut.
    if (name.empty() || name == "." || name == ".." || name.size() > kLongestNameBytes) {
        return std::nullopt;
    }
    return name;
}

std::string shortNameInItsCase(const DirectoryEntry& entry)
{
    std::string name = outputFileName(entry.nameBytes);
    const std::size_t dot = name.find('.');
    // In "README.TXT" the base ends at 6 and the extension starts at 7; without a dot the whole
    // name is base.
    const std::size_t baseEnd = dot == std::string::npos ? name.size() : dot;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool inBase = i < baseEnd;
        const bool lower = inBase ? (entry.caseFlags & kLowerCaseBase) != 0
                                  : i > baseEnd && (entry.caseFlags & kLowerCaseExtension) != 0;
        if (lower) {
            name[i] = lowerAscii(name[i]);
        }
    }
    return name;
}

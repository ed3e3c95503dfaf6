// Restoring a deleted entry's names from its deleted long-name slots.
#include "volume/fat/deleted_names.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

char upperAscii(std::uint16_t unit)
{
    return static_cast<char>(unit >= 'a' && unit <= 'z' ? unit - 'a' + 'A' : unit);
}

// Whether the long name's extension (after its last dot, upper case, cut to
// three characters) is the short name's, or both have none.
bool extensionsAgree(const std::vector<std::uint16_t>& units, const NameBytes& shortName)
{
    const auto end = std::find(units.begin(), units.end(), 0);
    const auto dot = std::find(std::make_reverse_iterator(end), units.rend(), '.');
    std::string longExtension;
    for (auto unit = dot.base(); dot != units.rend() && unit != end && longExtension.size() < 3; ++unit) {
        if (*unit > 0x7F) {
            return false;  // a short name holds no such character as it is
        }
        longExtension.push_back(upperAscii(*unit));
    }
    std::string shortExtension(shortName.begin() + kBaseNameBytes, shortName.end());
    shortExtension.erase(shortExtension.find_last_not_of(' ') + 1);
    return longExtension == shortExtension;
}

// With the order numbers gone, a name that ends inside its last part is
// known to be whole. One that fills its slots exactly may have lost its
// last part to a later entry, which leaves the head alone, as a name of its
// own: it is taken only where it ends as the short name does, in the same
// extension, which the lost end would have taken with it.
bool looksWhole(const std::vector<std::uint16_t>& units, const LongNamePart& lastPart, const NameBytes& shortName)
{
    return std::find(lastPart.begin(), lastPart.end(), 0) != lastPart.end() || extensionsAgree(units, shortName);
}

// A Latin-1 letter's capital, as a short name stores letters.
std::uint16_t capitalOf(std::uint16_t unit)
{
    if ((unit >= 'a' && unit <= 'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)) {
        return static_cast<std::uint16_t>(unit - 0x20);
    }
    return unit;
}

// The capitals of Latin-1 from 0xC0 (A with grave) to 0xDE (thorn) in the two
// OEM code pages that DOS, Windows and Linux write short names in, 437 and
// 850; 0 where the page has no such letter. 850's capital O with tilde is
// 0xE5, the deleted mark, which no restored name can stand for.
constexpr std::uint8_t kCp437Capitals[] = {0,    0,    0,    0,    0x8E, 0x8F, 0x92, 0x80, 0,    0x90, 0,
                                           0,    0,    0,    0,    0,    0,    0xA5, 0,    0,    0,    0,
                                           0x99, 0,    0,    0,    0,    0,    0x9A, 0,    0};
constexpr std::uint8_t kCp850Capitals[] = {0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2,
                                           0xD3, 0xDE, 0xD6, 0xD7, 0xD8, 0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0,
                                           0x99, 0,    0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8};

// The bytes a short name's lost first byte may have been, for a long name
// that begins with `first`: its ASCII capital, the '_' that stands for a
// character no short name holds, and its capital in an OEM code page. A
// full stop never: with the name's other bytes blank it would make "." or
// "..", which name the folder itself or its parent, not an entry of it.
std::vector<std::uint8_t> firstBytesFor(std::uint16_t first)
{
    std::vector<std::uint8_t> bytes{'_'};
    const std::uint16_t capital = capitalOf(first);
    if (capital > 0x20 && capital < 0x7F && capital != '.') {
        bytes.push_back(static_cast<std::uint8_t>(capital));
    }
    if (capital >= 0xC0 && capital <= 0xDE) {
        for (const std::uint8_t oem : {kCp437Capitals[capital - 0xC0], kCp850Capitals[capital - 0xC0]}) {
            if (oem != 0) {
                bytes.push_back(oem);
            }
        }
    }
    return bytes;
}

// The one first byte with which the short name's checksum is `checksum`:
// the checksum adds the first byte and then only rotates and adds, so each
// checksum comes from exactly one first byte.
std::uint8_t firstByteOfChecksum(NameBytes name, std::uint8_t checksum)
{
    for (unsigned byte = 0; byte < 256; ++byte) {
        name[0] = static_cast<std::uint8_t>(byte);
        if (shortNameChecksum(name) == checksum) {
            return name[0];
        }
    }
    return '_';  // not reached: some first byte always gives it
}

}  // namespace

RestoredName restoreDeletedName(const DirectoryEntry& entry, const std::optional<DeletedLongName>& longName)
{
    RestoredName restored{entry.nameBytes, std::nullopt};
    restored.nameBytes[0] = '_';
    if (!longName) {
        return restored;
    }
    std::vector<std::uint16_t> units;
    for (auto part = longName->parts.rbegin(); part != longName->parts.rend(); ++part) {
        units.insert(units.end(), part->begin(), part->end());
    }
    const std::uint8_t lost = firstByteOfChecksum(entry.nameBytes, longName->checksum);
    const std::vector<std::uint8_t> plausible = firstBytesFor(units.front());
    if (std::find(plausible.begin(), plausible.end(), lost) == plausible.end()) {
        return restored;
    }
    // An OEM letter stays '_' in the short name: its bytes are no UTF-8.
    NameBytes candidate = entry.nameBytes;
    candidate[0] = lost;
    if (lost < 0x80) {
        restored.nameBytes[0] = lost;
    }
    if (looksWhole(units, longName->parts.front(), candidate)) {
        restored.longName = decodeLongName(units);
    }
    return restored;
}


// The rules every format's names follow on their way to a file: no name a
// file system gives a meaning of its own, nothing a terminal acts on, and a
// numbered name that still fits.
#include "volume/names.h"

#include <algorithm>
#include <cstdint>

namespace {

// In UTF-8, 0xC2 followed by 0x80 to 0x9F encodes a C1 control, which
// terminals act on (0xC2 0x9B opens a command like ESC [). In the OEM code
// pages of short names 0xC2 is a box-drawing character, so no real name loses
// anything when such a pair goes.
constexpr std::uint8_t kC1Lead = 0xC2;
constexpr std::uint8_t kC1SecondLow = 0x80;
constexpr std::uint8_t kC1SecondHigh = 0x9F;

void replaceC1Controls(std::string& name)
{
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto lead = static_cast<std::uint8_t>(name[i]);
        const auto second = static_cast<std::uint8_t>(name[i + 1]);
        if (lead == kC1Lead && second >= kC1SecondLow && second <= kC1SecondHigh) {
            name[i] = '_';
            name[i + 1] = '_';
        }
    }
}

}  // namespace

bool isTerminalControl(std::uint8_t byte)
{
    return byte < 0x20 || byte == 0x7F;
}

std::string replacedC1Controls(std::string name)
{
    replaceC1Controls(name);
    return name;
}

std::string printableText(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown) {
        if (isTerminalControl(static_cast<std::uint8_t>(c))) {
            c = '_';
        }
    }
    replaceC1Controls(shown);
    return shown;
}

std::string withoutDotNames(std::string name)
{
    if (name.empty() || name == ".") {
        return "_";
    }
    if (name == "..") {
        return "__";
    }
    return name;
}

namespace {

// The first `bytes` bytes of `text`, or fewer, so that no UTF-8 character is cut.
std::string cutToCharacters(const std::string& text, std::size_t bytes)
{
    std::size_t end = std::min(bytes, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}


// `mark` before the name's last dot, or at its end when it has none or
// only a leading one. A name the folder's file system cannot hold would
// lose the file: the base gives way to the mark, and where it cannot give
// enough (an extension of some 250 bytes), the whole name does.
std::string markedName(const std::string& name, const std::string& mark)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
    std::string base = name.substr(0, at);
    std::string extension = name.substr(at);
    if (base.size() + mark.size() + extension.size() > kLongestNameBytes) {
        if (mark.size() + extension.size() < kLongestNameBytes) {
            base = cutToCharacters(base, kLongestNameBytes - mark.size() - extension.size());
        } else {
            base = cutToCharacters(name, kLongestNameBytes - mark.size());
            extension.clear();
        }
    }
    return base + mark + extension;
}

bool isHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Controls (C0, DEL, C1) would act on a terminal, and '/' would leave the folder.
bool isUnsafe(std::uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == '/';
}

void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

std::string numberedName(const std::string& name, unsigned copyNumber)
{
    std::string mark(1, '~');
    mark += std::to_string(copyNumber);
    return markedName(name, mark);
}

std::string fittedName(const std::string& name)
{
    return name.size() > kLongestNameBytes ? markedName(name, "") : name;
}

std::string safeUtf8(std::span<const std::uint16_t> units)
{
    std::string name;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        std::uint32_t codePoint = units[i];
        if (isHighSurrogate(codePoint) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
            codePoint = '_';
        }
        appendUtf8(name, isUnsafe(codePoint) ? '_' : codePoint);
    }
    return name;
}

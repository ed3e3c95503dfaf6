// The rules every format's names follow on their way to a file of the
// output, and to a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The longest name a Linux file system holds, in bytes.
inline constexpr std::size_t kLongestNameBytes = 255;

// Bytes a terminal acts on: the C0 controls and DEL.
bool isTerminalControl(std::uint8_t byte);

// In UTF-8, 0xC2 followed by 0x80 to 0x9F encodes a C1 control, which
// terminals act on: each such pair becomes "__".
std::string replacedC1Controls(std::string name);

// A name that a file system gives a meaning of its own, and so no entry
// may be written under: nothing at all, "." (the folder itself) and ".."
// (its parent) become "_" and "__"; every other name is left as it is.
std::string withoutDotNames(std::string name);

// Any text from outside (a path, an argument) as it may be shown on a
// terminal: controls, DEL and UTF-8 C1 controls become '_', as in names.
std::string printableText(std::string_view text);

// `name` with "~N" before its last dot, or at its end when it has none or
// only a leading one: "Holiday photo~2.jpg", "README~2", ".profile~2".
// Never past the 255 bytes a name may have: the base is cut, on a
// character's boundary, to make room.
std::string numberedName(const std::string& name, unsigned copyNumber);

// A name cut to the 255 bytes a name may have, on a character's boundary,
// its extension kept as a numbered name keeps it; a name that fits is
// left as it is.
std::string fittedName(const std::string& name);

// UTF-16 units up to the first 0 as UTF-8 that is safe as a name and on a
// terminal: a lone surrogate, a control (C0, DEL, C1) and '/' become '_'.
std::string safeUtf8(std::span<const std::uint16_t> units);

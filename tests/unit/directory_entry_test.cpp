// The two names formed from a slot's eleven name bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fat12/directory_entry.h"
#include "labelled_case.h"

namespace {

using namespace std::string_literals;
using testing_support::caseLabel;
using testing_support::Labelled;

// Checks what firstNameByte and outputFileName make of the same stored name, over a table of
// padded, blank, control and high-byte names. nameBytes turns a case's string into the array both
// functions take, and needs exactly eleven bytes: eight of base name, then three of extension.
NameBytes nameBytes(const std::string& eleven)
{
    EXPECT_EQ(eleven.size(), 11u);
    NameBytes bytes{};
    std::copy_n(eleven.begin(), bytes.size(), bytes.begin());
    return bytes;
}

struct NameCase : Labelled {
    // A std::string, since a stored name may hold a zero byte, which would end a C string.
    std::string stored;  // the 11 name bytes
    // The first byte that is not a space, before any replacement; empty when all eleven are
    // spaces.
    std::optional<std::uint8_t> firstByte;
    std::string output;
};

class EntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, DropSpacesMakeUnsafeBytesHarmlessAndDotOnlyBeforeAnExtension)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(firstNameByte(nameBytes(c.stored)), c.firstByte);
    EXPECT_EQ(outputFileName(nameBytes(c.stored)), c.output);
}

// Spaces go before byte pairs are judged: in "A\xC2 \x85    BIN" the C2 and 85 become neighbours
// and both turn into underscores, while a dot between C2 and 9B keeps them as they are. Some
// literals are split because a hex escape would swallow following letters A to F, and the s suffix
// keeps the text after a leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    , EntryNames,
    ::testing::Values(
        NameCase{"padded", "README  TXT", 'R', "README.TXT"},
        NameCase{"blankExtensionHasNoDot", "MAKEFILE   ", 'M', "MAKEFILE"},
        NameCase{"innerSpaces", "FOO BAR X  ", 'F', "FOOBAR.X"},
        NameCase{"blankBaseIsNoHiddenFile", "        TXT", 'T', "_.TXT"},
        NameCase{"allLetters", "ABCDEFGHIJK", 'A', "ABCDEFGH.IJK"},
        NameCase{"allSpaces", "           ", std::nullopt, "_"},
        NameCase{"leadingSpace", " \xE5" "ABCDEFGHI", 0xE5, "\xE5" "ABCDEF.GHI"},
        NameCase{"zeroByteIsJudgedButNeverNamed", "\0         X"s, 0x00, "_.X"},
        NameCase{"controlBytesAndDelete", "\x1b[31mR\x7F\nTXT", 0x1B, "_[31mR__.TXT"},
        NameCase{"storedFiveIsARealE5", "\x05" "ABC    TXT", 0x05, "\xE5" "ABC.TXT"},
        NameCase{"fiveLaterIsAControlByte", "AB\x05     TXT", 'A', "AB_.TXT"},
        NameCase{"highBytesAndCaseKept", "\x80\xFFname  ext", 0x80, "\x80\xFFname.ext"},
        NameCase{"slashStaysInsideTheDirectory", "../../ETCPW", '.', ".._.._ET.CPW"},
        NameCase{"dotNamesTheFolderItself", ".          ", '.', "_"},
        NameCase{"dotDotNamesTheParent", "..         ", '.', "__"},
        NameCase{"utf8C1ControlLosesBothBytes", "\xC2\x9B" "2J    TXT", 0xC2, "__2J.TXT"},
        NameCase{"c1PairFormedOnceSpacesGo", "A\xC2 \x85    BIN", 'A', "A__.BIN"},
        NameCase{"dotSplitsAPair", "AB\xC2     \x9B" "X ", 'A', "AB\xC2.\x9B" "X"},
        NameCase{"c2BeforeOtherBytesStays", "\xC2\xA0\xC2\x7F\xC2      ", 0xC2, "\xC2\xA0\xC2_\xC2"}),
    caseLabel);

}  // namespace

// The two names formed from a slot's eleven name bytes.
#include <gtest/gtest.h>

#include <string>

#include "fat12/directory_entry.h"

namespace {

using namespace std::string_literals;

NameBytes nameBytes(const std::string& eleven)
{
    NameBytes bytes{};
    std::copy_n(eleven.begin(), bytes.size(), bytes.begin());
    return bytes;
}

struct NameCase {
    const char* label;
    std::string stored;  // the 11 name bytes
    std::string comparison;
    std::string output;
};

class EntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, DropSpacesAndPlaceTheDotAfterTheBaseName)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(comparisonName(nameBytes(c.stored)), c.comparison);
    EXPECT_EQ(outputFileName(nameBytes(c.stored)), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    , EntryNames,
    ::testing::Values(
        NameCase{"padded", "README  TXT", "READMETXT", "README.TXT"},
        NameCase{"blankExtension", "A          ", "A", "A."},
        NameCase{"innerSpaces", "FOO BAR X  ", "FOOBARX", "FOOBAR.X"},
        NameCase{"blankBase", "        TXT", "TXT", ".TXT"},
        NameCase{"allLetters", "ABCDEFGHIJK", "ABCDEFGHIJK", "ABCDEFGH.IJK"},
        NameCase{"allSpaces", "           ", "", "."},
        NameCase{"leadingSpace", " \xE5" "ABCDEFGHI", "\xE5" "ABCDEFGHI", "\xE5" "ABCDEF.GHI"},
        NameCase{"zeroBytesKept", "\0         X"s, "\0X"s, "\0.X"s},
        NameCase{"highBytesAndCaseKept", "\x05\x80\xFFname ext", "\x05\x80\xFFnameext", "\x05\x80\xFFname.ext"},
        NameCase{"slashStaysInsideTheDirectory", "../../ETCPW", "../../ETCPW", ".._.._ET.CPW"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

}  // namespace

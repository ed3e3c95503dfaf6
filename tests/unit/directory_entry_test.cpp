// The two names formed from a slot's eleven name bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "volume/fat/directory_entry.h"
#include "volume/fat/directory_slots.h"
#include "volume/fat/fat_table.h"
#include "volume/names.h"
#include "labelled_case.h"

namespace {

using namespace std::string_literals;
using testing_support::caseLabel;
using testing_support::Labelled;

// Turns a case's string into the fixed array that the name functions take. The size check reports
// a miscounted literal, which is easy to write with escapes and padding, but it does not stop the
// copy, so each stored name must be exactly eleven bytes long.
NameBytes nameBytes(const std::string& eleven)
{
    EXPECT_EQ(eleven.size(), 11u);
    NameBytes bytes{};
    std::copy_n(eleven.begin(), bytes.size(), bytes.begin());
    return bytes;
}

struct NameCase : Labelled {
    std::string stored;  // the 11 name bytes
    // The first byte that is not a space, as stored and before any replacement; nullopt when all
    // eleven are spaces. A stored 0x05 is expected here as 0x05, although the output name begins
    // with 0xE5.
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

// The order of the steps shows in the cases with 0xC2. Spaces go first, so "A\xC2 \x85" brings the
// two bytes together and both become "_". The dot is in place before pairs are judged, so 0xC2
// ending the base and 0x9B opening the extension both stay. Literals are split after some hex
// escapes because a following letter such as A would be read as one more hex digit, and the name
// with a zero byte needs the s suffix, or it would end at that byte.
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

// A slot as 32 bytes: name, attributes, and the two halves of its first cluster.
std::array<std::uint8_t, kDirectoryEntryBytes> record(const std::string& eleven, std::uint8_t attributes,
                                                      std::uint16_t low, std::uint16_t high)
{
    std::array<std::uint8_t, kDirectoryEntryBytes> bytes{};
    std::copy_n(eleven.begin(), 11, bytes.begin());
    bytes[11] = attributes;
    // Each half is stored low byte first: a high half of 0x0123 puts 0x23 at offset 20 and 0x01 at
    // 21. Bytes not set here stay zero.
    bytes[20] = static_cast<std::uint8_t>(high);
    bytes[21] = static_cast<std::uint8_t>(high >> 8);
    bytes[26] = static_cast<std::uint8_t>(low);
    bytes[27] = static_cast<std::uint8_t>(low >> 8);
    return bytes;
}

struct SlotCase : Labelled {
    std::string stored;
    std::uint8_t attributes;
    SlotKind kind;
};

class SlotKinds : public ::testing::TestWithParam<SlotCase> {};

// Labels and long-name slots hold no file data, deleted or not.
TEST_P(SlotKinds, AreJudgedByFirstByteAndAttributes)
{
    const SlotCase& c = GetParam();
    // The cluster is the same in every case, so a difference in kind can come only from the name
    // or the attributes.
    const SlotRead slot = decodeDirectoryEntry(record(c.stored, c.attributes, 5, 0));
    EXPECT_EQ(classifySlot(slot.entry), c.kind);
}

// The 0x08 attribute bit outweighs a first byte of 0xE5, and 0x0F contains that bit; a deleted
// folder, with 0x10 alone, still counts as a deleted entry.
INSTANTIATE_TEST_SUITE_P(
    , SlotKinds,
    ::testing::Values(SlotCase{"liveFile", "A       TXT", 0x20, SlotKind::file},
                      SlotCase{"deletedFile", "\xE5" "       TXT", 0x20, SlotKind::deletedEntry},
                      SlotCase{"deletedFolder", "\xE5" "IR        ", 0x10, SlotKind::deletedEntry},
                      SlotCase{"liveLabel", "CARD       ", 0x08, SlotKind::passedOver},
                      SlotCase{"deletedLabel", "\xE5" "ARD       ", 0x08, SlotKind::passedOver},
                      SlotCase{"deletedLongNameSlot", "\xE5" "ABCDEFGHIJ", 0x0F, SlotKind::passedOver},
                      SlotCase{"endOfDirectory", std::string(11, '\0'), 0x00, SlotKind::endOfDirectory}),
    caseLabel);

// A FAT32 entry's first cluster: the high half whole, at and above 2^24,
// under the table's 28-bit rule; FAT12 and FAT16 read the low half alone.
TEST(FirstCluster, TakesTheWholeHighHalfOnFat32Only)
{
    const SlotRead slot = decodeDirectoryEntry(record("BIG     BIN", 0x20, 0x0005, 0x0123));
    EXPECT_EQ(slot.entry.firstClusterHigh, 0x0123);
    // 0x0123 shifted up by 16 bits, joined with 5, is 0x01230005.
    EXPECT_EQ(firstClusterOn(fatTableFor(32, 0x01300000, 0x04C00000, 2), 5, slot.entry.firstClusterHigh), 0x01230005);
    // The top four bits are dropped: 0xF1230005 comes down to the same 0x01230005.
    EXPECT_EQ(firstClusterOn(fatTableFor(32, 0x01300000, 0x04C00000, 2), 5, 0xF123), 0x01230005);
    EXPECT_EQ(firstClusterOn(fatTableFor(16, 6000, 0x8000, 0), 5, slot.entry.firstClusterHigh), 5);
}

// Builds names from a character of several bytes, which std::string's fill constructor cannot
// repeat.
std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

struct NumberedCase : Labelled {
    std::string name;
    unsigned copyNumber;
    std::string numbered;
};

class NumberedName : public ::testing::TestWithParam<NumberedCase> {};

// A numbered name keeps its extension, and a name that only begins with a
// dot (a hidden file's) has none to keep; none is ever past 255 bytes.
TEST_P(NumberedName, GoesBeforeTheExtensionAndFits)
{
    const NumberedCase& c = GetParam();
    const std::string numbered = numberedName(c.name, c.copyNumber);
    EXPECT_EQ(numbered, c.numbered);
    // The limit counts bytes, not characters.
    EXPECT_LE(numbered.size(), 255U);
}

// The two long names work out so: "~2.jpg" takes 6 of the 255 bytes and leaves 249 for the base.
// The plain base of 251 letters is cut to exactly that. In the other, 124 letters leave 125 bytes
// for two-byte characters, so 62 fit whole and the result is 254 bytes, one short of the limit,
// rather than ending in half a character.
INSTANTIATE_TEST_SUITE_P(
    , NumberedName,
    ::testing::Values(NumberedCase{"beforeTheExtension", "Holiday photo.jpg", 2, "Holiday photo~2.jpg"},
                      NumberedCase{"beforeTheLastDot", "archive.tar.gz", 3, "archive.tar~3.gz"},
                      NumberedCase{"atTheEndWithoutADot", "README", 2, "README~2"},
                      NumberedCase{"atTheEndOfAHiddenName", ".profile", 2, ".profile~2"},
                      NumberedCase{"beforeTheExtensionOfAHiddenName", ".notes.txt", 12, ".notes~12.txt"},
                      NumberedCase{"theBaseCutToFit", std::string(251, 'a') + ".jpg", 2,
                                   std::string(249, 'a') + "~2.jpg"},
                      NumberedCase{"theBaseCutOnACharacter", std::string(124, 'a') + repeated("\u00E9", 64) + ".jpg", 2,
                                   std::string(124, 'a') + repeated("\u00E9", 62) + "~2.jpg"}),
    caseLabel);

}  // namespace

// The root directory walk: which slots are extracted, passed over or end it.
#include <gtest/gtest.h>

#include <functional>

#include "run_gleaner.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;
using namespace std::string_literals;


// A 16-slot root directory (one sector), so a case can fill all of it.
VolumeLayout oneSectorRoot()
{
    // 16 slots of 32 bytes make 512, so the data area begins right behind slot 15 and a write to
    // slot 16 lands in the first bytes of cluster 2.
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = 16;
    return layout;
}

// Unlike a case that adds to a prepared image, build starts from an empty root, and walkOutput is
// the whole expected text, kEndLine included where the walk prints it.
struct WalkCase : Labelled {
    std::function<void(ImageBuilder&)> build;
    std::string walkOutput;
    Files files;
    int exitStatus = 0;
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, VisitsTheSlotsInOrder)
{
    const WalkCase& c = GetParam();
    Sandbox sandbox;
    ImageBuilder image(oneSectorRoot());
    c.build(image);

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), c.walkOutput);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.files, c.files);
}

// Overwrites the first name byte alone. The rest of the slot, the table chain and the data stay,
// so the mark is the sole reason for passing the file over. Call it after the slot has been
// filled.
void deleteSlot(ImageBuilder& image, int slot)
{
    image.putBytes(image.rootPosition() + slot * 32, "\xE5");
}

INSTANTIATE_TEST_SUITE_P(
    , Walk,
    ::testing::Values(
        WalkCase{"emptyDirectory", [](ImageBuilder&) {}, kEndLine, {}},
        WalkCase{"deletedEntryBetweenTwoFiles",
                 [](ImageBuilder& i) {
                     // The files take slots 0, 1 and 2, so slot 1 below is GONE.TXT.
                     i.addFile("A.TXT", "a").addFile("GONE.TXT", "gone").addFile("C.TXT", "c");
                     deleteSlot(i, 1);
                 },
                 grabbed("A.TXT", 1) + grabbed("C.TXT", 1) + kEndLine, {{"A.TXT", "a"}, {"C.TXT", "c"}}},
        // Only a first byte of 0x00 ends a FAT directory; fsck.fat and mdir
        // still see the files behind a slot of eleven spaces.
        WalkCase{"allSpacesSlotIsPassedOver",
                 [](ImageBuilder& i) {
                     i.addFile("A.TXT", "a").addFile("B.TXT", "b").addFile("C.TXT", "c").addFile("D.TXT", "d");
                     // Blanks the 11 name bytes of C.TXT and leaves its attribute, cluster and
                     // size, so the name alone makes the walk skip it. D.TXT behind it must still
                     // come out.
                     i.putBytes(i.rootPosition() + 2 * 32, std::string(11, ' '));
                 },
                 grabbed("A.TXT", 1) + grabbed("B.TXT", 1) + grabbed("D.TXT", 1) + kEndLine,
                 {{"A.TXT", "a"}, {"B.TXT", "b"}, {"D.TXT", "d"}}},
        WalkCase{"spaceThenZeroEndsTheDirectory",
                 [](ImageBuilder& i) { i.putSlot(0, {" \0        X"s}).addFile("LATER.TXT", "later"); }, kEndLine, {}},
        WalkCase{"spaceThenDeletedMarkIsDeleted",
                 [](ImageBuilder& i) { i.putSlot(0, {" \xE5" "ABCDEFGHI"}).addFile("B.TXT", "b"); },
                 grabbed("B.TXT", 1) + kEndLine, {{"B.TXT", "b"}}},
        WalkCase{"leadingByteFiveIsALiveNameStartingWithE5",
                 [](ImageBuilder& i) { i.addFile("\x05" "ABC.TXT", "five"); },
                 grabbed("\xE5" "ABC.TXT", 4) + kEndLine, {{"\xE5" "ABC.TXT", "five"}}},
        WalkCase{"dotEntriesInTheMiddleAreSkipped",
                 [](ImageBuilder& i) {
                     // .HIDDEN has a plain file's attribute, a first cluster and a size of 1, yet
                     // is skipped as well: the leading dot decides, not the folder attribute of
                     // the two slots before it.
                     i.addFile("A.TXT", "a")
                         .putSlot(1, {".          ", 0x10, 0, 0})
                         .putSlot(2, {"..         ", 0x10, 0, 0})
                         .putSlot(3, {".HIDDEN    ", 0x20, 2, 1})
                         .addFile("B.TXT", "b");
                 },
                 grabbed("A.TXT", 1) + grabbed("B.TXT", 1) + kEndLine, {{"A.TXT", "a"}, {"B.TXT", "b"}}},
        WalkCase{"volumeLabelAndLongNameEntriesHoldNoFile",
                 [](ImageBuilder& i) {
                     // Attribute 0x08 marks a volume label. Its name would pass as a file's, so
                     // the attribute has to be looked at.
                     i.putSlot(0, {"CAMERA CARD", 0x08, 0, 0});
                     // A long-name entry: attribute 0x0F, name bytes in UTF-16, size bytes FF.
                     i.putSlot(1, {"\x41P\0h\0o\0t\0o\0"s, 0x0F, 0, 0xFFFFFFFF});
                     i.addFile("PHOTO.JPG", "jpeg");
                 },
                 grabbed("PHOTO.JPG", 4) + kEndLine, {{"PHOTO.JPG", "jpeg"}}},
        WalkCase{"subdirectoryIsNotEntered",
                 [](ImageBuilder& i) {
                     // The chain marks cluster 2 as used, as a real folder's cluster is.
                     i.putSlot(0, {"DCIM       ", 0x10, 2, 0}).setChain({2});
                     i.putBytes(i.clusterPosition(2), "INSIDE  TXT");  // a slot of the subdirectory
                     // Given cluster 3 explicitly, because cluster 2 belongs to the folder.
                     i.addFile("A.TXT", "a", {3});
                 },
                 "Skipping directory DCIM\n" + grabbed("A.TXT", 1) + kEndLine, {{"A.TXT", "a"}}},
        WalkCase{"fullDirectoryEndsAtTheDataArea",
                 [](ImageBuilder& i) {
                     // Fills slots 0 to 15, so no zero byte is left to end the directory and the
                     // walk has to stop at the start of the data area.
                     for (int slot = 0; slot < 16; ++slot) {
                         i.addFile("F" + std::to_string(slot) + ".TXT", std::to_string(slot));
                     }
                 },
                 [] {
                     std::string lines;
                     for (int slot = 0; slot < 16; ++slot) {
                         // The content is the slot number as text, so the size is 1 for slots 0 to
                         // 9 and 2 for 10 to 15.
                         lines += grabbed("F" + std::to_string(slot) + ".TXT", std::to_string(slot).size());
                     }
                     return lines;
                 }(),
                 [] {
                     Files files;
                     for (int slot = 0; slot < 16; ++slot) {
                         files["F" + std::to_string(slot) + ".TXT"] = std::to_string(slot);
                     }
                     return files;
                 }()},
        // Dot entries in the last two slots: the data area's first bytes look
        // like a live slot, but they are file data and must not be read as one.
        WalkCase{"dotEntriesAtTheEndNeverReachTheDataArea",
                 [](ImageBuilder& i) {
                     for (int slot = 0; slot < 14; ++slot) {
                         // The literal is split because the E after the escape is itself a hex
                         // digit and would be read as part of it.
                         i.putSlot(slot, {"\xE5" "ELETED TXT"});
                     }
                     i.putSlot(14, {".          ", 0x10, 0, 0}).putSlot(15, {"..         ", 0x10, 0, 0});
                     // Slot 16 lies at 9728 + 16 * 32 = 10240, where the data begins. EVIL.TXT has
                     // a live name, cluster and size, so a walk that went one slot too far would
                     // extract it. The case expects no output at all, not even the end line.
                     i.putSlot(16, {"EVIL    TXT", 0x20, 2, 5});  // the first 32 bytes of cluster 2
                 },
                 "", {}},
        WalkCase{"imageEndsInsideTheRootDirectory",
                 [](ImageBuilder& i) {
                     i.addFile("A.TXT", "a", {2}).addFile("B.TXT", "b", {3});
                     // Leaves slots 0 and 1 whole and 20 of the 32 bytes of slot 2. Both files are
                     // still named and created, but the data area is gone, so they are empty and
                     // the status is 3.
                     i.resize(i.rootPosition() + 2 * 32 + 20);
                 },
                 grabbed("A.TXT", 1) + "Warning: only 0 of 1 bytes could be recovered.\n" + grabbed("B.TXT", 1) +
                     "Warning: only 0 of 1 bytes could be recovered.\n" +
                     "Warning: the image ends inside the root directory.\n",
                 {{"A.TXT", ""}, {"B.TXT", ""}}, 3}),
    caseLabel);

TEST(RootDirectory, NoRootEntriesIsRefusedBeforeAnythingIsRead)
{
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::floppy();
    layout.maxRootEntries = 0;
    ImageBuilder image(layout);
    // The name is a valid live one, so a walk that ignored the count of 0 would find an entry
    // here.
    image.putBytes(image.clusterPosition(2), "LOOKS   TXT");  // the data area, where the root would be

    const RunResult run = sandbox.run(image);

    // One boot sector and two table copies of 9 sectors give 19 * 512 = 9728. With no root slots
    // the data starts at the same position, and both are printed before the refusal.
    EXPECT_NE(run.out.find("Root is at 9728\nData is at 9728\n\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.walkOutput(), "Cannot extract: the boot sector gives 0 max root entries.\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.files.empty());
}

}  // namespace

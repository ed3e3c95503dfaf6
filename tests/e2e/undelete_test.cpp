// -u: deleted entries, made with the image builder where the damage is the
// point: first clusters that hold nothing, sizes past the volume, long-name
// slots that fit no candidate, a deleted folder that loops back.
#include <gtest/gtest.h>

#include <functional>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

// Builds the two report lines that open each deleted file's part of the walk. The size is the one
// its entry claims, not the bytes recovered: runsPastTheImage expects 3000000 here although 1024
// bytes come out.
std::string deleted(const std::string& name, std::size_t size)
{
    return "Grabbing deleted file " + name + "\nFile size: " + std::to_string(size) + "\n";
}

// What a case adds to an image that already holds LIVE.TXT, and what the run must make of it. The
// walk text is what follows the live file's lines and precedes kEndLine; the files leave out
// LIVE.TXT, which the test adds itself.
struct DeletedCase : Labelled {
    std::function<void(ImageBuilder&)> fill;
    std::string walk;
    Files files;
};

class DeletedEntry : public ::testing::TestWithParam<DeletedCase> {};

TEST_P(DeletedEntry, IsRecoveredAsFarAsItsFreeClustersGoAndCostsNoStatus)
{
    Sandbox sandbox;
    ImageBuilder image;
    // The live file holds cluster 2, so a deleted entry that starts there meets a cluster in use.
    // The cases put their own entries from root slot 1 on, clear of this one.
    image.addFile("LIVE.TXT", "live", {2});
    GetParam().fill(image);
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-u", sandbox.imagePath().string()});

    // The whole walk is compared, so an unexpected warning fails a case as surely as a missing
    // one. The live file's lines come first.
    EXPECT_EQ(run.walkOutput(), grabbed("LIVE.TXT", 4) + GetParam().walk + kEndLine);
    // Holds for the cases with warnings too: a deleted file cut short or lost does not change the
    // status.
    EXPECT_EQ(run.exitStatus, 0);
    Files expected = GetParam().files;
    expected["LIVE.TXT"] = "live";
    // An exact comparison of the folder, so "nothing recovered" has to mean that no file was made.
    // The emptyFile case differs: its entry claims 0 bytes, and a file of no bytes is its full
    // content.
    EXPECT_EQ(run.files, expected);
}

// 512 + 512 + 276 bytes: put at cluster 5, it runs through clusters 5 and 6 and partly fills 7.
// The cut-short cases expect its first 512 or 1024 bytes.
const std::string kPhoto = patternBytes(1300, 4);  // three clusters of 512

// Clusters 0 and 1 give the same warning because FAT numbers its data clusters from 2. A cluster
// in use and one past the volume have warnings of their own, and none of these four cases leaves a
// file.
INSTANTIATE_TEST_SUITE_P(
    , DeletedEntry,
    ::testing::Values(
        DeletedCase{"wholeInFreeClusters",
                    [](ImageBuilder& i) {
                        i.putBytes(i.clusterPosition(5), kPhoto);
                        // The name is the raw 11-byte field, eight for the name and three for the
                        // extension. 0xE5 in its first byte marks the entry deleted and destroys
                        // the letter there, so the report shows '_' in its place. No chain is set:
                        // the clusters stay free in the table, as after a deletion.
                        i.putSlot(1, {"\xE5HOTO   JPG", 0x20, 5, 1300});
                    },
                    deleted("_HOTO.JPG", 1300), {{"_HOTO.JPG", kPhoto}}},
        DeletedCase{"stopsAtAClusterInUse",
                    [](ImageBuilder& i) {
                        i.putBytes(i.clusterPosition(5), kPhoto);
                        i.putSlot(1, {"\xE5HOTO   JPG", 0x20, 5, 1300});
                        // Only cluster 6 is taken; 5 and 7 stay free. Recovery has to stop at the
                        // gap with 512 bytes rather than skip it and join cluster 7 to cluster 5.
                        i.setChain({6});  // another file has taken the second cluster
                    },
                    deleted("_HOTO.JPG", 1300) +
                        "Warning: deleted file _HOTO.JPG: cluster 6 is in use by another file; 512 of 1300 bytes "
                        "recovered.\n",
                    {{"_HOTO.JPG", kPhoto.substr(0, 512)}}},
        DeletedCase{"runsPastTheImage",
                    [](ImageBuilder& i) {
                        i.putSlot(1, {"\xE5IG     BIN", 0x20, 5, 3000000});
                        i.putBytes(i.clusterPosition(5), kPhoto);
                        // Has to follow putBytes, whose 1300 bytes reach into cluster 7. Cutting
                        // the image where that cluster begins leaves clusters 5 and 6, hence 1024
                        // bytes recovered of the 3000000 claimed.
                        i.resize(i.clusterPosition(7));
                    },
                    deleted("_IG.BIN", 3000000) +
                        "Warning: deleted file _IG.BIN: cluster 7 is past the end of the volume; 1024 of 3000000 "
                        "bytes recovered.\n",
                    {{"_IG.BIN", kPhoto.substr(0, 1024)}}},
        DeletedCase{"firstClusterZero", [](ImageBuilder& i) { i.putSlot(1, {"\xE5ONE    TXT", 0x20, 0, 10}); },
                    deleted("_ONE.TXT", 10) + "Warning: deleted file _ONE.TXT: it has no first cluster; nothing recovered.\n",
                    {}},
        DeletedCase{"firstClusterOne", [](ImageBuilder& i) { i.putSlot(1, {"\xE5ONE    TXT", 0x20, 1, 10}); },
                    deleted("_ONE.TXT", 10) + "Warning: deleted file _ONE.TXT: it has no first cluster; nothing recovered.\n",
                    {}},
        DeletedCase{"firstClusterInUse", [](ImageBuilder& i) { i.putSlot(1, {"\xE5SED    TXT", 0x20, 2, 10}); },
                    deleted("_SED.TXT", 10) +
                        "Warning: deleted file _SED.TXT: its first cluster is in use by another file; nothing "
                        "recovered.\n",
                    {}},
        DeletedCase{"firstClusterPastTheVolume", [](ImageBuilder& i) { i.putSlot(1, {"\xE5" "AR     TXT", 0x20, 0xFF0, 10}); },
                    deleted("_AR.TXT", 10) +
                        "Warning: deleted file _AR.TXT: its first cluster is past the end of the volume; nothing "
                        "recovered.\n",
                    {}},
        DeletedCase{"emptyFile", [](ImageBuilder& i) { i.putSlot(1, {"\xE5MPTY   TXT", 0x20, 0, 0}); },
                    deleted("_MPTY.TXT", 0), {{"_MPTY.TXT", ""}}},
        DeletedCase{"nameRestoredFromItsLongName",
                    [](ImageBuilder& i) {
                        // Offset 32 is root slot 1, since a directory slot takes 32 bytes. A
                        // long-name slot carries 13 characters, so "Photo one.jpg" fills exactly
                        // one, and the short entry goes right after it, in slot 2.
                        const int parts = i.putLongNameSlots(i.rootPosition() + 32, u"Photo one.jpg", "PHOTOO~1JPG");
                        for (int p = 0; p < parts; ++p) {
                            // Deleting a long name overwrites the first byte of each of its slots,
                            // which held the part's sequence number. The text and the checksum of
                            // the short name stay, and from these the lost letter can be found
                            // again.
                            i.putBytes(i.rootPosition() + 32 * (1 + p), "\xE5");
                        }
                        i.putBytes(i.clusterPosition(5), "photo");
                        i.putSlot(1 + parts, {"\xE5HOTOO~1JPG", 0x20, 5, 5});
                    },
                    deleted("PHOTOO~1.JPG", 5), {{"PHOTOO~1.JPG", "photo"}}},
        DeletedCase{"longNameThatFitsNoCandidate",
                    [](ImageBuilder& i) {
                        // The slots are made for PHOTOO~1JPG, but their text begins with Z. No
                        // first letter agrees with both, so the name keeps its '_' instead of
                        // getting a guessed letter.
                        const int parts = i.putLongNameSlots(i.rootPosition() + 32, u"Zebra.jpg", "PHOTOO~1JPG");
                        for (int p = 0; p < parts; ++p) {
                            i.putBytes(i.rootPosition() + 32 * (1 + p), "\xE5");
                        }
                        i.putBytes(i.clusterPosition(5), "photo");
                        i.putSlot(1 + parts, {"\xE5HOTOO~1JPG", 0x20, 5, 5});
                    },
                    deleted("_HOTOO~1.JPG", 5), {{"_HOTOO~1.JPG", "photo"}}},
        DeletedCase{"liveFileKeepsItsName",
                    [](ImageBuilder& i) {
                        i.putBytes(i.clusterPosition(5), "older");
                        // This deleted entry stands before the live one in the folder, and its
                        // lost letter turns its name into _IVE.TXT, the live file's true name. The
                        // live file must still be written first and keep the name; the deleted one
                        // becomes _IVE~2.TXT.
                        i.putSlot(1, {"\xE5IVE    TXT", 0x20, 5, 5});
                        i.putSlot(2, {"_IVE    TXT", 0x20, 2, 4});
                    },
                    grabbed("_IVE.TXT", 4) + deleted("_IVE.TXT", 5) +
                        "Written as _IVE~2.TXT: a file of this run already has the name _IVE.TXT.\n",
                    {{"_IVE.TXT", "live"}, {"_IVE~2.TXT", "older"}}}),
    caseLabel);

// A deleted folder is entered under -r where its first cluster is free and
// still holds its dot entries; one that leads back to a folder read already
// is said, and nothing of it costs the status.
TEST(DeletedFolder, IsEnteredAndOneThatLoopsBackIsSaid)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("LIVE.TXT", "live", {2});
    // Attribute 0x10 makes it a folder, and folders carry size 0. Cluster 10 gets no chain, so the
    // table shows it free.
    image.putSlot(1, {"\xE5OLD       ", 0x10, 10, 0});
    // The "." entry names the folder's own cluster, 10, and the ".." entry below names 0, which
    // stands for the root. They are the sign that the cluster still holds a folder.
    image.putSlotAt(image.folderSlotPosition(10, 0), {".          ", 0x10, 10, 0});
    image.putSlotAt(image.folderSlotPosition(10, 1), {"..         ", 0x10, 0, 0});
    image.putBytes(image.clusterPosition(5), "a photo");
    image.putSlotAt(image.folderSlotPosition(10, 2), {"\xE5MG_0001JPG", 0x20, 5, 7});
    image.putSlotAt(image.folderSlotPosition(10, 3), {"\xE5OOP       ", 0x10, 10, 0});  // back to itself
    // The image ends where cluster 12 would begin, so the folder's cluster lies wholly inside it.
    image.resize(image.clusterPosition(12));
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", "-u", sandbox.imagePath().string()});
    const RunResult listed = sandbox.runWithArguments({"-r", "-u", "-l", sandbox.imagePath().string()});
    // The piped run needs a folder of its own: in the first sandbox the photo from the earlier run
    // would already be there, and the check on its bytes would prove nothing.
    Sandbox asPipe;
    const RunResult piped = asPipe.runFromPipe(image, std::vector<std::string>{"-r", "-u"});

    EXPECT_EQ(run.walkOutput(), grabbed("LIVE.TXT", 4) + "Entering directory _OLD\n" + deleted("_OLD/_MG_0001.JPG", 7) +
                                    "Warning: directory _OLD/_OOP leads back to a folder already read; not entered "
                                    "again.\n" +
                                    kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(sandbox.workDir() / "_OLD/_MG_0001.JPG"), "a photo");
    EXPECT_EQ(piped.out, run.out);  // a stream keeps the free clusters too
    EXPECT_EQ(readFile(asPipe.workDir() / "_OLD/_MG_0001.JPG"), "a photo");
    EXPECT_EQ(listed.exitStatus, 0);
    // Searched for rather than compared whole, because a date and time stand before this text on
    // the line. It starts with the space after the time, then the size set right in ten columns.
    EXPECT_TRUE(listed.walkOutput().find("          7 _OLD/_MG_0001.JPG  (deleted)\n") != std::string::npos)
        << listed.walkOutput();
    EXPECT_TRUE(listed.walkOutput().find("      <dir> _OLD/  (deleted)\n") != std::string::npos) << listed.walkOutput();
}

// A deleted folder that cannot be entered is said, and costs no status.
struct UnenteredFolderCase : Labelled {
    std::function<void(ImageBuilder&)> fill;  // the folder's first cluster is 10
    std::int32_t firstCluster = 10;
    // Goes word for word between the folder's name and "; not entered." in the expected warning.
    std::string why;
};

class UnenteredDeletedFolder : public ::testing::TestWithParam<UnenteredFolderCase> {};

TEST_P(UnenteredDeletedFolder, IsSaidWithItsReason)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("LIVE.TXT", "live", {2});
    // The literal is split because a hex escape takes every hex digit that follows: joined, \xE5
    // would swallow "02CA" as well.
    image.putSlot(1, {"\xE5" "02CANON   ", 0x10, GetParam().firstCluster, 0});
    GetParam().fill(image);
    image.resize(image.clusterPosition(12));
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", "-u", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(),
              grabbed("LIVE.TXT", 4) + "Warning: deleted directory _02CANON: " + GetParam().why + "; not entered.\n" +
                  kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    // A folder made on disk would appear in this map too, so the check also proves that no empty
    // _02CANON was left behind.
    EXPECT_EQ(run.files, (Files{{"LIVE.TXT", "live"}}));
}

// The first two cases separate two conditions. In takenByALaterFile the dot entries are in place
// and only the table forbids entry; in overwrittenWhileFree the table shows the cluster free and
// only its contents forbid it.
INSTANTIATE_TEST_SUITE_P(
    , UnenteredDeletedFolder,
    ::testing::Values(
        UnenteredFolderCase{"takenByALaterFile",
                            [](ImageBuilder& i) {
                                i.putDotEntries(10, 0);
                                i.setChain({10});  // a file of another folder holds it now
                            },
                            10, "its first cluster is in use by another file"},
        UnenteredFolderCase{"overwrittenWhileFree",
                            [](ImageBuilder& i) { i.putBytes(i.clusterPosition(10), "JFIF data of a later photo"); },
                            10, "its first cluster no longer holds a folder"},
        UnenteredFolderCase{"noFirstCluster", [](ImageBuilder&) {}, 0, "it has no first cluster"},
        UnenteredFolderCase{"pastTheVolume", [](ImageBuilder&) {}, 0xFF0,
                            "its first cluster is past the end of the volume"}),
    caseLabel);

// Without -u nothing of the deleted entries shows.
TEST(DeletedEntries, AreLeftAloneWithoutTheOption)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("LIVE.TXT", "live", {2});
    // Under -u this entry would at least get its "Grabbing deleted file" line, so the silence
    // expected below comes from the missing option alone.
    image.putSlot(1, {"\xE5HOTO   JPG", 0x20, 5, 10});

    const RunResult run = sandbox.run(image);

    EXPECT_EQ(run.walkOutput(), grabbed("LIVE.TXT", 4) + kEndLine);
    EXPECT_EQ(run.files, (Files{{"LIVE.TXT", "live"}}));
}

}  // namespace

namespace {

// -u -L: the long name of a deleted file, where its slots show it whole.
struct DeletedLongNameCase : Labelled {
    std::u16string longName;
    std::string storedName;  // with its first byte, as it was before deletion
    bool lastPartTaken = false;  // a later entry took the slot of the name's end
    // The name expected in the report and on disk: the long name where it is proved, otherwise the
    // short one, with its first letter if that could be found and '_' if not.
    std::string restored;
};

class DeletedLongName : public ::testing::TestWithParam<DeletedLongNameCase> {};

TEST_P(DeletedLongName, IsUsedWhereItsSlotsShowItWhole)
{
    const DeletedLongNameCase& c = GetParam();
    Sandbox sandbox;
    ImageBuilder image;
    const std::int64_t at = image.rootPosition();
    // The parts of a long name lie in reverse order, so the slot at the root's start holds the
    // name's end, and the short entry must follow the last of them directly.
    const int parts = image.putDeletedLongNameSlots(at, c.longName, c.storedName);
    if (c.lastPartTaken) {
        // "Photo number 2.jpg" has 18 characters and needs two slots. Overwriting the first loses
        // the end and leaves "Photo number ", enough to give back the P of PHOTON~2.JPG but not
        // the long name. The blank-named entry itself gets no line in the report.
        image.putSlotAt(at, {std::string(11, ' '), 0x20, 0, 0});
    }
    // The stored first byte is dropped here. The three "été 2025.txt" cases therefore write the
    // same short entry, and differ only in the slots made from the full stored name.
    image.putSlotAt(at + 32 * parts, {"\xE5" + c.storedName.substr(1), 0x20, 5, 5});
    image.putBytes(image.clusterPosition(5), "photo");
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-u", "-L", sandbox.imagePath().string()});

    EXPECT_EQ(run.walkOutput(), deleted(c.restored, 5) + kEndLine);
    EXPECT_EQ(run.files, (Files{{c.restored, "photo"}}));
}

// A long name has to fit the short one in its extension as well as its first letter: "jpeg" fits
// JPE, cut to three, while "png" does not fit JPG. That last case still gets its B back, as
// BEACHD~1.JPG. For names that begin outside ASCII, '_' and the OEM letter (0x9A for Ü, 0x90 for
// É) are accepted, but the Q of the last case is not.
INSTANTIATE_TEST_SUITE_P(
    , DeletedLongName,
    ::testing::Values(DeletedLongNameCase{"endsInsideItsLastPart", u"Beach.jpg", "BEACH   JPG", false, "Beach.jpg"},
                      // The short name holds the first letter upper-cased.
                      DeletedLongNameCase{"beginsWithALowerCaseLetter", u"beach.jpg", "BEACH   JPG", false,
                                          "beach.jpg"},
                      DeletedLongNameCase{"fillsOneSlot", u"Beach day.jpg", "BEACHD~1JPG", false, "Beach day.jpg"},
                      DeletedLongNameCase{"fillsTwoSlots", u"Summer holiday 2026-01.jpg", "SUMMER~1JPG", false,
                                          "Summer holiday 2026-01.jpg"},
                      DeletedLongNameCase{"longExtensionCutToThree", u"Beachday.jpeg", "BEACHD~1JPE", false,
                                          "Beachday.jpeg"},
                      DeletedLongNameCase{"noDotWithNoExtension", u"README file 1", "README~1   ", false,
                                          "README file 1"},
                      DeletedLongNameCase{"otherExtension", u"Beach day.png", "BEACHD~1JPG", false, "BEACHD~1.JPG"},
                      DeletedLongNameCase{"lastPartTaken", u"Photo number 2.jpg", "PHOTON~2JPG", true,
                                          "PHOTON~2.JPG"},
                      // A name that begins outside ASCII: its short name began with the '_'
                      // that mtools writes, or with its letter in an OEM code page.
                      DeletedLongNameCase{"cjkAfterAnUnderscore", u"日本 削除.jpg", "____~1  JPG", false,
                                          "日本 削除.jpg"},
                      DeletedLongNameCase{"umlautAfterAnUnderscore", u"Über uns.txt", "_BERUN~1TXT", false,
                                          "Über uns.txt"},
                      DeletedLongNameCase{"umlautAfterItsOemLetter", u"Über uns.txt", "\x9A" "BERUN~1TXT", false,
                                          "Über uns.txt"},
                      DeletedLongNameCase{"accentAfterAnUnderscore", u"été 2025.txt", "_T2025~1TXT", false,
                                          "été 2025.txt"},
                      DeletedLongNameCase{"accentAfterItsOemLetter", u"été 2025.txt", "\x90" "T2025~1TXT", false,
                                          "été 2025.txt"},
                      DeletedLongNameCase{"accentAfterAnotherLetter", u"été 2025.txt", "QT2025~1TXT", false,
                                          "_T2025~1.TXT"}),
    caseLabel);

}  // namespace

// exFAT volumes from the project's builder, whole and damaged: the report
// of a whole one line for line, and one table of damage, each case a
// change to a whole volume and what the run makes of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "exfat_builder.h"
#include "image_builder.h"
#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

// A card: two photos in DCIM/100CANON, one of them fragmented, and a note.
ExfatBuilder wholeCard()
{
    ExfatBuilder card;
    // The number after a set is the first cluster of the folder that takes it: 100CANON goes into
    // cluster 5, which is DCIM's, the photos go into cluster 6, and a set without that number goes
    // into the root. IMG_0001.JPG has to be added to cluster 6 before any other set, because
    // firstPhotoSet() counts on finding it at the start of that cluster.
    card.addSet({u"DCIM", "", 5, true, true, 0, ~std::uint64_t{0}, kExfatAugust9});
    card.addSet({u"100CANON", "", 6, true, true, 0, ~std::uint64_t{0}, kExfatAugust9}, 5);
    card.addSet({u"IMG_0001.JPG", patternBytes(9000, 1), 10, false, true, 0, ~std::uint64_t{0}, kExfatAugust9}, 6);
    // The set has no content of its own but a stated size of 10000, and its fifth value is false,
    // so its clusters have to be taken from the FAT rather than as one consecutive run. Its bytes
    // and its chain are therefore laid down by hand below.
    ExfatSet fragmented{u"IMG_0002.JPG", "", 20, false, false, 10000, ~std::uint64_t{0}, kExfatAugust9};
    card.addSet(fragmented, 6);
    const std::string photo = patternBytes(10000, 2);
    // The 10000 bytes fall into pieces of 4096, 4096 and 1808, in clusters 20, 30 and 21 in that
    // order. The chain goes forward and then back, so a reader that took 20, 21, 22 or sorted the
    // clusters would give the wrong bytes.
    card.putBytes(card.clusterPosition(20), photo.substr(0, 4096))
        .putBytes(card.clusterPosition(30), photo.substr(4096, 4096))
        .putBytes(card.clusterPosition(21), photo.substr(8192));
    card.setChain({20, 30, 21}).markInUse(20).markInUse(30).markInUse(21);
    card.addSet({u"Notes \u00E9t\u00E9.txt", "by the sea", 40, false, true, 0, ~std::uint64_t{0}, kExfatAugust9});
    return card;
}

// What an undamaged extraction leaves in the work folder, path to content, with "<directory>"
// standing for a folder. The damage table and the pipe test compare against it too, so a change to
// wholeCard() has to be made here as well.
const Files kWholeFiles = {{"DCIM", "<directory>"},
                           {"DCIM/100CANON", "<directory>"},
                           {"DCIM/100CANON/IMG_0001.JPG", patternBytes(9000, 1)},
                           {"DCIM/100CANON/IMG_0002.JPG", patternBytes(10000, 2)},
                           {"Notes \u00E9t\u00E9.txt", "by the sea"}};

// Writes the card to the sandbox's image and runs on it with the image path as the last argument,
// after any option that takes a value. The options are a copy, so the caller's list stays as it
// was, and the sandbox stays with the caller, who can look at the extracted files or run in it
// again.
RunResult runOn(Sandbox& sandbox, const ExfatBuilder& card, std::vector<std::string> options)
{
    card.writeTo(sandbox.imagePath());
    options.push_back(sandbox.imagePath().string());
    return sandbox.runWithArguments(options);
}

TEST(ExfatVolume, ComesOutWholeWithItsGeometryAndTimes)
{
    Sandbox sandbox;
    const RunResult run = runOn(sandbox, wholeCard(), {"-r"});

    // The positions follow from the geometry: the FAT begins after 24 sectors of 512 bytes, at
    // 12288, the data begins 3 sectors later, at 13824, and the root at 22016 is 8192 bytes
    // further on. That is two clusters of 4096, and as numbering starts at 2, the root is cluster
    // 4.
    EXPECT_EQ(run.out, kOptionsBanner +
                           "Searching for start of FAT filesystem...found it.\n\n"
                           "Found what appears to be a valid exFAT FS at file position 0\n"
                           "Bytes per sector: 512\nSectors per cluster: 8\nReserved Sectors: 24\nTotal FATs: 1\n"
                           "Max Root Entries: 0\nSectors Per FAT: 3\n\n"
                           "FAT is at 12288\nRoot is at 22016\nData is at 13824\n\n"
                           "Entering directory DCIM\n"
                           "Entering directory DCIM/100CANON\n"
                           "Grabbing file DCIM/100CANON/IMG_0001.JPG\nFile size: 9000\n"
                           "Grabbing file DCIM/100CANON/IMG_0002.JPG\nFile size: 10000\n"
                           "Grabbing file Notes \u00E9t\u00E9.txt\nFile size: 10\n" +
                           kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(directoryTree(sandbox.workDir()), kWholeFiles);
    // No UTC offset: a wall-clock time of the run's zone, UTC in the tests.
    struct stat info {};
    // An assertion that ends the test, since without the file the time compared below would be the
    // zero that info starts with.
    ASSERT_EQ(::stat((sandbox.workDir() / "DCIM/100CANON/IMG_0001.JPG").c_str(), &info), 0);
    // This is 2024-08-09 10:11:12 in UTC.
    EXPECT_EQ(info.st_mtime, 1723198272);
}

TEST(ExfatVolume, IsNotLookedForWithoutOptionsAndIsSeen)
{
    Sandbox sandbox;
    const RunResult run = runOn(sandbox, wholeCard(), {"-F", "12,16,32"});

    // With exfat left out of the -F list the volume is not read, but the report still has to say
    // where it was seen and which option reads it. The status is 2, as nothing could be extracted.
    EXPECT_NE(run.out.find("No FAT12, FAT16 or FAT32 boot sector was found on any 512-byte boundary of the image.\n"
                           "An exFAT boot sector was seen at file position 0; gleaner -F exfat reads it.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.exitStatus, 2);
}

// One row of the damage table. The leading string of each row goes to the Labelled base, and
// caseLabel makes the test's name from it.
struct DamageCase : Labelled {
    // Changes the builder of a whole card before the image is written.
    std::function<void(ExfatBuilder&)> damage;
    std::vector<std::string> options;
    std::string said;  // a line of the report, whole
    // In this table 2 means that nothing could be extracted, and 3 that a live entry was lost, cut
    // short or read in spite of a failed checksum. It stays 0 where the backup boot region makes
    // good the damage, and also where the loss concerns deleted files.
    int exitStatus;
    // Checks the files the run left, given as the whole tree of the work folder.
    std::function<void(const Files&)> holds;
};

class ExfatDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ExfatDamage, IsSaidAndCostsNoMoreThanItMust)
{
    const DamageCase& c = GetParam();
    // Built afresh for each case, so that no damage carries over into another.
    ExfatBuilder card = wholeCard();
    c.damage(card);
    Sandbox sandbox;
    std::vector<std::string> options = c.options;
    // Each case runs with -r, because the photos most cases are about lie two folders down.
    options.insert(options.begin(), "-r");

    const RunResult run = runOn(sandbox, card, options);

    // A search and not a comparison of the whole report, so a case states just the lines its
    // damage brings about.
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
    c.holds(directoryTree(sandbox.workDir()));
}

void wholeCardOut(const Files& files)
{
    // Compares the whole tree, so a stray extra file fails as surely as a missing one. That
    // matters for the cases where a broken set must leave nothing behind.
    EXPECT_EQ(files, kWholeFiles);
}

void nothingOut(const Files& files)
{
    // Used where the root cluster is given as 4096, far past the last cluster, 257: no entry can
    // be reached, so not even an empty folder may appear.
    EXPECT_TRUE(files.empty());
}

// The first set of 100CANON, IMG_0001.JPG, lies at its folder's first record.
std::int64_t firstPhotoSet(const ExfatBuilder& card)
{
    // Cluster 6 is at 13824 + 4 * 4096 = 30208, the position the warnings name. The set takes
    // three records of 32 bytes: the file record, with the count of secondary records at +1; the
    // stream record at +32, with the name's length at +35; and one name record at +64, whose
    // UTF-16 units start at +66.
    return card.clusterPosition(6);
}

// The main boot region is sectors 0 to 11 and its backup begins at sector 12, position 6144, so
// sectors 3 and 15 are the same sector of each. Damage there breaks a checksum but not the
// geometry in the boot sector. In setChecksum the name's unit 7 goes from "1" to "2", so the first
// photo's 9000 bytes come out as IMG_0002.JPG. In nameLongerThanItsRecords the length becomes 40
// units, which need three name records of 15, where the set has one.
INSTANTIATE_TEST_SUITE_P(
    , ExfatDamage,
    ::testing::Values(
        DamageCase{"bootRegionChecksum", [](ExfatBuilder& c) { c.putBytes(3 * 512 + 100, "x"); }, {},
                   "Warning: the boot region's checksum does not match; its backup at file position 6144 is read.\n",
                   0, wholeCardOut},
        DamageCase{"bothChecksums",
                   [](ExfatBuilder& c) { c.putBytes(3 * 512 + 100, "x").putBytes(15 * 512 + 100, "x"); }, {},
                   "Warning: the boot region's checksum does not match, nor does its backup's; the boot region is "
                   "read as it stands.\n",
                   3, wholeCardOut},
        DamageCase{"mainBootSectorGone", [](ExfatBuilder& c) { c.putBytes(0, std::string(512, '\0')); }, {},
                   "Found what appears to be a valid exFAT FS at file position 0\n"
                   "Warning: the main boot sector is missing, the backup at file position 6144 is read.\n",
                   0, wholeCardOut},
        DamageCase{"setChecksum",
                   [](ExfatBuilder& c) { c.putBytes(firstPhotoSet(c) + 64 + 2 + 2 * 7, std::string("2\0", 2)); }, {},
                   "Grabbing file DCIM/100CANON/IMG_0002.JPG\nFile size: 9000\n"
                   "Warning: DCIM/100CANON/IMG_0002.JPG: its entry set's checksum does not match; extracted as it "
                   "stands.\n",
                   3, [](const Files& f) { EXPECT_EQ(f.at("DCIM/100CANON/IMG_0002.JPG"), patternBytes(9000, 1)); }},
        DamageCase{"setCutByTheFoldersEnd",
                   [](ExfatBuilder& c) {
                       // Unused records to the folder's last, which begins a set of three.
                       for (std::int64_t at = c.clusterPosition(6) + 192; at < c.clusterPosition(7) - 32; at += 32) {
                           // The two photos' sets fill the first 192 bytes. A type byte of zero
                           // would end the folder there and the last record would never be
                           // reached, so the records between get a type that is neither zero nor
                           // in use.
                           c.putBytes(at, "\x01");
                       }
                       // A file record in use that announces two secondary records, at 34304 - 32
                       // = 34272, the last 32 bytes of the folder's single cluster. No room is
                       // left for the two.
                       c.putBytes(c.clusterPosition(7) - 32, "\x85\x02");
                   },
                   {},
                   "Warning: directory DCIM/100CANON: the entry set at file position 34272 is cut short by the "
                   "folder's end; passed over.\n",
                   3, wholeCardOut},
        DamageCase{"oneSecondary", [](ExfatBuilder& c) { c.putBytes(firstPhotoSet(c) + 1, "\x01"); }, {},
                   "Warning: directory DCIM/100CANON: the entry set at file position 30208 has an impossible count "
                   "of entries or name length; passed over.\n",
                   3, [](const Files& f) { EXPECT_EQ(f.count("DCIM/100CANON/IMG_0001.JPG"), 0U); }},
        DamageCase{"nameLongerThanItsRecords", [](ExfatBuilder& c) { c.putBytes(firstPhotoSet(c) + 35, "\x28"); }, {},
                   "the entry set at file position 30208 has an impossible count of entries or name length; passed "
                   "over.\n",
                   3, [](const Files& f) { EXPECT_EQ(f.count("DCIM/100CANON/IMG_0002.JPG"), 1U); }},
        DamageCase{"extentPastTheHeap",
                   [](ExfatBuilder& c) {
                       // Cluster 257 is the last of the heap. 12288 bytes need three clusters, 257
                       // to 259, so just the first 4096 bytes exist.
                       c.addSet({u"LAST.BIN", std::string(4096, 'l'), 257, false, true, 12288});
                   },
                   {}, "Grabbing file LAST.BIN\nFile size: 12288\nWarning: only 4096 of 12288 bytes could be recovered.\n",
                   3, [](const Files& f) { EXPECT_EQ(f.at("LAST.BIN"), std::string(4096, 'l')); }},
        DamageCase{"validDataLengthShort",
                   [](ExfatBuilder& c) {
                       // The data length is 8000 but just 3000 bytes are valid. The file keeps its
                       // full size, and the 5000 bytes after the valid ones have to read as zeros,
                       // which is no loss and so no warning.
                       c.addSet({u"HALF.BIN", std::string(3000, 'h'), 50, false, true, 8000, 3000});
                   },
                   {}, "Grabbing file HALF.BIN\nFile size: 8000\n", 0,
                   [](const Files& f) { EXPECT_EQ(f.at("HALF.BIN"), std::string(3000, 'h') + std::string(5000, '\0')); }},
        DamageCase{"validDataLengthPastTheDataLength",
                   [](ExfatBuilder& c) {
                       // Here the valid length, 9000, is greater than the data length, 3000. The
                       // smaller one has to win: the "junk" lies right behind the file's 3000
                       // bytes and would show up if more were copied.
                       c.addSet({u"OVER.BIN", std::string(3000, 'o') + "junk", 50, false, true, 3000, 9000});
                   },
                   {}, "Grabbing file OVER.BIN\nFile size: 3000\n", 0,
                   [](const Files& f) { EXPECT_EQ(f.at("OVER.BIN"), std::string(3000, 'o')); }},
        DamageCase{"fatLoop",
                   [](ExfatBuilder& c) {
                       c.addSet({u"LOOP.BIN", std::string(8192, 'r'), 60, false, false, 12000});
                       // The chain runs 60, 61 and back to 60. The entry of 61 is set after
                       // setChain() so that the loop is what remains. 12000 bytes need three
                       // clusters, but the third would be 60 again, so the file ends after 8192
                       // bytes.
                       c.setChain({60, 61}).setFatEntry(61, 60).markInUse(60).markInUse(61);
                   },
                   {}, "Warning: only 8192 of 12000 bytes could be recovered.\n", 3,
                   [](const Files& f) { EXPECT_EQ(f.at("LOOP.BIN"), std::string(8192, 'r')); }},
        DamageCase{"rootPastTheVolume", [](ExfatBuilder& c) { c.putBytes(96, std::string("\x00\x10", 2)).sealBootRegions(); }, {},
                   "Cannot extract: the boot sector gives 4096 root cluster.\n", 2, nothingOut},
        DamageCase{"namesThatWouldActOnTheFolder",
                   [](ExfatBuilder& c) {
                       // Both dots are replaced, as the name would otherwise mean the parent
                       // folder.
                       c.addSet({u"..", "dots", 70});
                       // Left as it is, the slash would make the name a path into a folder "a".
                       c.addSet({u"a/b.txt", "slash", 71});
                       // A surrogate without its partner has no UTF-8 form, so it becomes "_" as
                       // well. The escape ends before the "y", which is no hexadecimal digit.
                       c.addSet({u"x\xD800y", "surrogate", 72});
                   },
                   {}, "Grabbing file __\n", 0,
                   [](const Files& f) {
                       EXPECT_EQ(f.at("__"), "dots");
                       EXPECT_EQ(f.at("a_b.txt"), "slash");
                       EXPECT_EQ(f.at("x_y"), "surrogate");
                   }},
        DamageCase{"deletedPhotoComesBack",
                   [](ExfatBuilder& c) {
                       // Deletion in exFAT clears the in-use bit of each record and leaves the
                       // name whole, so the file comes back under its full name, with no "_" for a
                       // lost first letter as on FAT. Its 6000 bytes take clusters 80 and 81, both
                       // free here.
                       ExfatSet gone{u"IMG_0003.JPG", patternBytes(6000, 3), 80};
                       gone.deleted = true;
                       c.addSet(gone, 6);
                   },
                   {"-u"}, "Grabbing deleted file DCIM/100CANON/IMG_0003.JPG\nFile size: 6000\n", 0,
                   [](const Files& f) { EXPECT_EQ(f.at("DCIM/100CANON/IMG_0003.JPG"), patternBytes(6000, 3)); }},
        DamageCase{"deletedSetPartlyOverwritten",
                   [](ExfatBuilder& c) {
                       ExfatSet gone{u"IMG_0003.JPG", patternBytes(6000, 3), 80};
                       gone.deleted = true;
                       const std::int64_t at = c.addSet(gone, 6);
                       // Byte 4 of the name record is the low byte of the name's second unit, so
                       // the set no longer matches its checksum. A live set in that state is
                       // extracted with a warning, but a deleted one is passed over without a
                       // word, and the tree stays that of the whole card.
                       c.putBytes(at + 64 + 4, "Q");  // a later set took part of a record
                   },
                   {"-u"}, kEndLine, 0, wholeCardOut},
        DamageCase{"deletedPhotoWhoseClusterIsTaken",
                   [](ExfatBuilder& c) {
                       ExfatSet gone{u"IMG_0003.JPG", patternBytes(6000, 3), 80};
                       gone.deleted = true;
                       c.addSet(gone, 6);
                       // The second of the file's two clusters now belongs to something else, so
                       // recovery stops after the 4096 bytes of cluster 80.
                       c.markInUse(81);
                   },
                   {"-u"},
                   "Warning: deleted file DCIM/100CANON/IMG_0003.JPG: cluster 81 is in use by another file; 4096 of "
                   "6000 bytes recovered.\n",
                   0, [](const Files& f) { EXPECT_EQ(f.at("DCIM/100CANON/IMG_0003.JPG"), patternBytes(6000, 3).substr(0, 4096)); }}),
    caseLabel);

// Needed because a character such as U+65E5 is three bytes of UTF-8, which the fill constructor of
// std::string cannot repeat.
std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// exFAT allows 255 units, up to 765 bytes of UTF-8: the file's name is cut
// to 255 on a character's boundary, its extension kept, and that is said.
TEST(ExfatVolume, ANamePastTheBytesANameMayHaveIsCutAndSaid)
{
    ExfatBuilder card;
    card.addSet({std::u16string(200, u'\u65E5') + u".jpg", "long", 5});
    Sandbox sandbox;
    const RunResult run = runOn(sandbox, card, {"-r"});

    // The extension takes 4 of the 255 bytes and leaves 251, which hold 83 characters of three
    // bytes. The name is then 253 bytes long; an 84th character would make it 256.
    const std::string cut = repeated("\u65E5", 83) + ".jpg";
    EXPECT_NE(run.out.find("Grabbing file " + cut + "\nFile size: 4\nWritten as " + cut + ": the name " +
                           repeated("\u65E5", 200) + ".jpg is longer than the 255 bytes a file's name may have.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(directoryTree(sandbox.workDir()), (Files{{cut, "long"}}));
}

// Through a pipe, a file of consecutive clusters goes straight from the
// stream into its file: the same files and report as from the file, and a
// write the file-size limit refuses is said the same way.
TEST(ExfatVolume, ThroughAPipeComesOutAsFromTheFileEvenWhereAWriteFails)
{
    ExfatBuilder card = wholeCard();
    // Without a flag or a size of its own, this set takes 60000 bytes from cluster 100 on, the one
    // file here above the limit of 40960 bytes.
    card.addSet({u"BIG.BIN", patternBytes(60000, 9), 100});
    Sandbox asFile;
    Sandbox asPipe;
    card.writeTo(asFile.imagePath());
    card.writeTo(asPipe.imagePath());

    // bash counts the limit in KiB: 40 KiB stops BIG.BIN, and no other file.
    const RunResult file = asFile.runScript("ulimit -f 40; \"$GLEANER\" -r ../image.img");
    // The parentheses keep the limit to the gleaner's side of the pipe. It applies to each file
    // the process writes, so a temporary copy of more than 40 KiB would be refused too.
    const RunResult pipe = asPipe.runScript("cat ../image.img | (ulimit -f 40; \"$GLEANER\" -r /dev/stdin)");

    // "File too large" is the system's text for EFBIG. A process gets that error, and can go on to
    // report it, if it ignores or handles SIGXFSZ, which would otherwise end it.
    EXPECT_NE(file.out.find("Grabbing file BIG.BIN\nFile size: 60000\nCould not write output file: File too large\n"),
              std::string::npos)
        << file.out;
    EXPECT_EQ(pipe.out, file.out);
    Files expected = kWholeFiles;
    // What was written before the refusal stays on disk: 40 * 1024 = 40960 bytes.
    expected["BIG.BIN"] = patternBytes(60000, 9).substr(0, 40960);
    EXPECT_EQ(directoryTree(asFile.workDir()), expected);
    EXPECT_EQ(directoryTree(asPipe.workDir()), expected);
}

// A folder made after its files: 10 MiB of photos pass the stream before
// the entries that name them, in clusters no chain holds. They wait on
// disk for their entries, and come out as from the file; without -r no
// folder is entered, and nothing waits.
TEST(ExfatVolume, FilesBeforeTheirFolderComeOutThroughAPipe)
{
    // A larger heap than the default, whose last cluster is 257. At 4096 bytes a cluster, the
    // video fills clusters 10 to 2569, the small photo 2700 and 2701, and their folder comes after
    // both in cluster 3000.
    ExfatBuilder card(4096, 4000);
    card.addSet({u"DCIM", "", 3000, true});
    const std::string video = patternBytes(10 << 20, 5);
    card.addSet({u"MVI_0001.MP4", video, 10}, 3000);
    card.addSet({u"IMG_0002.JPG", patternBytes(7000, 6), 2700}, 3000);
    Sandbox asFile;
    Sandbox asPipe;
    card.writeTo(asFile.imagePath());
    card.writeTo(asPipe.imagePath());

    const RunResult file = asFile.runWithArguments({"-r", asFile.imagePath().string()});
    const RunResult pipe = asPipe.runScript("cat ../image.img | \"$GLEANER\" -r /dev/stdin");

    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.exitStatus, 0) << pipe.err;
    const Files tree = directoryTree(asPipe.workDir());
    EXPECT_EQ(tree, directoryTree(asFile.workDir()));
    // Equal trees could both be wrong in the same way, so the video is compared with the bytes put
    // into the card as well. The count is looked at first so that a missing file fails the
    // comparison instead of making at() throw.
    EXPECT_EQ(tree.count("DCIM/MVI_0001.MP4") == 1 ? tree.at("DCIM/MVI_0001.MP4") : "", video);
}

// A time whose UTC offset is valid is that instant, whatever the run's zone.
TEST(ExfatVolume, ATimeWithItsUtcOffsetIsItsInstant)
{
    ExfatBuilder card;
    // 137 steps of 10 ms add 1.37 seconds to 10:11:12. In the offset, 0x80 marks it as valid and 8
    // counts quarter hours, so local time is two hours ahead of UTC and the instant is 08:11:13.37
    // UTC.
    card.addSet({u"A.JPG", "a", 5, false, true, 0, ~std::uint64_t{0}, kExfatAugust9, 137, 0x80 | 8});
    Sandbox sandbox;
    const RunResult run = runOn(sandbox, card, {"-l"});
    struct stat info {};

    EXPECT_NE(run.out.find("2024-08-09 08:11:13          1 A.JPG"), std::string::npos) << run.out;
    // The run above with -l just listed the file, so it takes a second run in the same sandbox to
    // write it and give it a time to look at.
    runOn(sandbox, card, {"-F", "exfat"});
    ASSERT_EQ(::stat((sandbox.workDir() / "A.JPG").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1723198273 - 2 * 3600);
    // The 0.37 seconds left over from the 137 steps have to survive on the file as well, not just
    // the whole second.
    EXPECT_EQ(info.st_mtim.tv_nsec, 370'000'000);
}

}  // namespace

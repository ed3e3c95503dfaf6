// The options before the image: how each is taken, what a wrong one says,
// and -C, -l and -L as a user meets them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The "none" case expects this on standard output, with nothing on standard error and status 1;
// the option complaints go the other way round, to standard error with standard output empty.
const std::string kUsageFailure = kBanner +
                                  "Could not open input file.\n\n"
                                  "Usage: gleaner <image.iso>\n"
                                  "Example: gleaner C:\\camera\\flash-image.iso\n";

// Compared byte for byte, without a banner before it, so a change to the tool's help, even to
// where a line wraps, has to be made here too.
const std::string kHelp =
    "Usage: gleaner [OPTION]... IMAGE\n"
    "Finds a FAT or exFAT volume inside a raw image and extracts its files. Without\n"
    "options, it extracts a FAT12 volume's root, under 8.3 names, into the current\n"
    "folder.\n"
    "\n"
    "  -r, --recursive       enter every folder, not just the root\n"
    "  -L, --long-names      name files and folders by their long names (exFAT has\n"
    "                        no other: -L changes nothing there)\n"
    "  -l, --list            list what would be extracted; write nothing\n"
    "  -u, --undelete        recover deleted files too, from the free clusters they held\n"
    "  -C, --directory=DIR   write into DIR (made when missing), not the current folder\n"
    "  -F, --fat=TYPES       the types to look for: 12, 16, 32, exfat, a list (16,32)\n"
    "                        or all; all when not given, with any other option\n"
    "  -j, --jobs=N          copy files on N threads (1 to 64); when not given, as\n"
    "                        many as usable CPUs up to 8, but 1 from a pipe, a\n"
    "                        device or a rotating disk\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "An image whose name begins with '-' is given as ./-name, or after --.\n";

// A root with a file and a folder that holds one.
ImageBuilder smallCard()
{
    // A.TXT lies in cluster 2, B.TXT in 3 and the folder itself in 10. B.TXT takes slot 2 of DIR1
    // because a FAT folder keeps its first two slots for "." and "..". The image is cut where
    // cluster 12 would begin, which leaves cluster 10 whole.
    ImageBuilder image;
    image.addFile("A.TXT", "root file", {2});
    image.addFolder("DIR1", {10});
    image.putFile(image.folderSlotPosition(10, 2), "B.TXT", "inside", {3});
    return image.resize(image.clusterPosition(12));
}

// Wraps the part that differs between complaints in the tool's name and the pointer to --help, so
// that the cases below spell out just their own reason.
std::string seeHelp(const std::string& what)
{
    return "gleaner: " + what + " (gleaner --help lists the options)\n";
}

// One text answers a number out of range (0, 65), one with a sign (+8), an empty one and a missing
// one.
const std::string kJobsComplaint = seeHelp("-j takes a number from 1 to 64");

// The sizes are those of the contents smallCard() writes: "root file" is 9 bytes, "inside" is 6.
// Without -r the folder is named but B.TXT is not.
const std::string kPlainWalk = grabbed("A.TXT", 9) + "Skipping directory DIR1\n" + kEndLine;
const std::string kTreeWalk =
    grabbed("A.TXT", 9) + "Entering directory DIR1\n" + grabbed("DIR1/B.TXT", 6) + kEndLine;

// An aggregate with a base: the first string of each initializer goes to Labelled, the rest fill
// the fields in the order declared here. Moving a field means reordering the whole table below.
struct ArgumentsCase : Labelled {
    std::vector<std::string> arguments;  // "IMAGE" stands for the image's path
    std::string out;                     // the whole output, or "WALK:" and what follows the reports
    // Compared whole even when empty, so a stray warning fails a case that expects silence.
    std::string err;
    int exitStatus;
};

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreTakenAsAUserExpects)
{
    const ArgumentsCase& c = GetParam();
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());
    std::vector<std::string> arguments;
    // The table is built before any sandbox exists and cannot hold the image's path, so the path
    // is put in here. Only an argument that is exactly IMAGE is replaced, not one that contains
    // the word.
    for (const std::string& a : c.arguments) {
        arguments.push_back(a == "IMAGE" ? sandbox.imagePath().string() : a);
    }

    const RunResult run = sandbox.runWithArguments(arguments);

    // The mark is 5 characters long, hence substr(5): "WALK:" + kPlainWalk checks walkOutput()
    // against kPlainWalk. A case with an empty out has no mark and so demands that nothing at all
    // was printed, not even the banner.
    if (c.out.starts_with("WALK:")) {
        EXPECT_EQ(run.walkOutput(), c.out.substr(5));
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
}

// A complaint gives an option by its name alone: --frobnicate=3 is cut at the equals sign, and
// --rec is reported as --recursive. Bytes unfit for a terminal become one underscore each, so
// \xE9\xFF gives two. After the image, the first option is named and the others are not: with
// "more", "-x", "-r" the warning speaks of -x alone, -r has no effect, and the status stays 0.
INSTANTIATE_TEST_SUITE_P(
    , Arguments,
    ::testing::Values(
        ArgumentsCase{"none", {}, kUsageFailure, "", 1},
        ArgumentsCase{"endOfOptions", {"--", "IMAGE"}, "WALK:" + kPlainWalk, "", 0},
        ArgumentsCase{"unknownLetter", {"-x", "IMAGE"}, "", seeHelp("unknown option -x"), 1},
        ArgumentsCase{"unknownLetterAmongKnownOnes", {"-rx", "IMAGE"}, "", seeHelp("unknown option -x"), 1},
        ArgumentsCase{"unknownLongOption", {"--frobnicate=3", "IMAGE"}, "",
                      seeHelp("unknown option --frobnicate"), 1},
        ArgumentsCase{"controlBytesInAnUnknownOption", {"--a\x1b[2J", "IMAGE"}, "",
                      seeHelp("unknown option --a_[2J"), 1},
        ArgumentsCase{"aValueForAnOptionThatTakesNone", {"--recursive=yes", "IMAGE"}, "",
                      seeHelp("option --recursive takes no value"), 1},
        ArgumentsCase{"aValueForAnAbbreviatedOption", {"--rec=yes", "IMAGE"}, "",
                      seeHelp("option --recursive takes no value"), 1},
        ArgumentsCase{"bytesThatAreNoUtf8InAnUnknownOption", {"--caf\xE9\xFF", "IMAGE"}, "",
                      seeHelp("unknown option --caf__"), 1},
        ArgumentsCase{"combinedLetters", {"-rL", "IMAGE"}, "WALK:" + kTreeWalk, "", 0},
        ArgumentsCase{"longForm", {"--recursive", "IMAGE"}, "WALK:" + kTreeWalk, "", 0},
        ArgumentsCase{"folderOptionWithoutItsFolder", {"-C"}, "", seeHelp("option -C needs a folder"), 1},
        ArgumentsCase{"folderOptionWithAnEmptyFolder", {"-C", "", "IMAGE"}, "",
                      seeHelp("option -C needs a folder"), 1},
        ArgumentsCase{"longFolderOptionWithAnEmptyFolder", {"--directory=", "IMAGE"}, "",
                      seeHelp("option -C needs a folder"), 1},
        // -j changes how fast, not what: the plain run stays the plain run.
        ArgumentsCase{"jobsKeepThePlainRun", {"-j", "1", "IMAGE"}, "WALK:" + kPlainWalk, "", 0},
        ArgumentsCase{"jobsLongForm", {"--jobs=64", "-r", "IMAGE"}, "WALK:" + kTreeWalk, "", 0},
        ArgumentsCase{"jobsNone", {"-j", "0", "IMAGE"}, "", kJobsComplaint, 1},
        ArgumentsCase{"jobsTooMany", {"--jobs=65", "IMAGE"}, "", kJobsComplaint, 1},
        ArgumentsCase{"jobsNoNumber", {"-j", "+8", "IMAGE"}, "", kJobsComplaint, 1},
        ArgumentsCase{"jobsEmpty", {"--jobs=", "IMAGE"}, "", kJobsComplaint, 1},
        ArgumentsCase{"jobsMissing", {"-j"}, "", kJobsComplaint, 1},
        ArgumentsCase{"help", {"--help", "IMAGE"}, kHelp, "", 0},
        ArgumentsCase{"helpLetter", {"-h"}, kHelp, "", 0},
        ArgumentsCase{"version", {"--version"}, "gleaner 0.1.0\n", "", 0},
        ArgumentsCase{"argumentsAfterTheImage", {"IMAGE", "more", "-x", "-r"}, "WALK:" + kPlainWalk,
                      "gleaner: ignored after the image: -x (options go before it)\n", 0},
        ArgumentsCase{"optionsAfterTheImageAreIgnored", {"IMAGE", "-C", "out"}, "WALK:" + kPlainWalk,
                      "gleaner: ignored after the image: -C (options go before it)\n", 0},
        ArgumentsCase{"wordsAfterTheImageAreIgnoredInSilence", {"IMAGE", "more"}, "WALK:" + kPlainWalk, "", 0}),
    caseLabel);

TEST(ImageNamedLikeAnOption, IsGivenAfterTheEndOfOptionsOrAsAPath)
{
    Sandbox sandbox;
    // Written into the folder the run starts in, so that the bare name -card.img, with its leading
    // dash, can reach the tool; the sandbox's usual absolute path would never look like an option.
    smallCard().writeTo(sandbox.workDir() / "-card.img");

    const RunResult afterEnd = sandbox.runWithArguments({"--", "-card.img"});
    const RunResult asPath = sandbox.runWithArguments({"./-card.img"});

    EXPECT_EQ(afterEnd.walkOutput(), kPlainWalk);
    EXPECT_EQ(asPath.walkOutput(), kPlainWalk);
}

// -C: where the files go.
TEST(OutputFolder, IsMadeWithItsParentsAndTakesTheTree)
{
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-r", "-C", "photos/2026/card", sandbox.imagePath().string()});

    // The report is the same as without -C: paths in it are relative to the output folder, which
    // is not itself mentioned.
    EXPECT_EQ(run.walkOutput(), kTreeWalk);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(sandbox.workDir() / "photos/2026/card/DIR1/B.TXT"), "inside");
    EXPECT_EQ(readFile(sandbox.workDir() / "photos/2026/card/A.TXT"), "root file");
}

// A missing folder is made only once a volume is found: a run that finds
// none leaves nothing behind. One that could not be made is said at once.
TEST(OutputFolder, IsMadeOnlyOnceAVolumeIsFound)
{
    Sandbox sandbox;
    // Eight sectors' worth of one letter: the image opens and is searched, but holds no volume,
    // which gives status 2. The image that cannot be opened gives 1.
    std::ofstream(sandbox.workDir() / "junk.img") << std::string(4096, 'j');
    fs::create_directory(sandbox.workDir() / "locked");
    // Without write permission, nothing can be created inside this folder by an ordinary user.
    fs::permissions(sandbox.workDir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    const RunResult missingImage = sandbox.runWithArguments({"-r", "-C", "new/dir", "missing.img"});
    const RunResult noVolume = sandbox.runWithArguments({"-r", "-C", "new/dir", "junk.img"});
    // Both the folder and the image are unusable here. The complaint checked below is about the
    // folder, which shows that it is tested before the image is opened.
    const RunResult belowAFile = sandbox.runWithArguments({"-C", "junk.img/sub/dir", "missing.img"});

    EXPECT_EQ(missingImage.exitStatus, 1);
    EXPECT_EQ(noVolume.exitStatus, 2);
    // Looks for the topmost of the two missing folders, so a half-made path would be caught as
    // well.
    EXPECT_FALSE(fs::exists(sandbox.workDir() / "new"));
    EXPECT_EQ(belowAFile.err, "gleaner: cannot use junk.img/sub/dir as the output folder: Not a directory\n");
    EXPECT_EQ(belowAFile.out, kOptionsBanner);
    if (::geteuid() != 0) {  // root may write anywhere
        const RunResult inALockedFolder = sandbox.runWithArguments({"-C", "locked/out", "missing.img"});
        EXPECT_EQ(inALockedFolder.err, "gleaner: cannot use locked/out as the output folder: Permission denied\n");
    }
    fs::permissions(sandbox.workDir() / "locked", fs::perms::owner_all);
}

TEST(OutputFolder, MayBeASymbolicLinkTheUserNamed)
{
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());
    fs::create_directory(sandbox.workDir() / "real");
    // The target is relative, so it is resolved from the folder that holds the link. Reading the
    // file through real/ below shows that the link was followed and not replaced by a new folder.
    fs::create_directory_symlink("real", sandbox.workDir() / "link");

    const RunResult run = sandbox.runWithArguments({"--directory=link", sandbox.imagePath().string()});

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(sandbox.workDir() / "real/A.TXT"), "root file");
}

TEST(OutputFolder, ThatCannotBeUsedIsSaidAndNothingIsRead)
{
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());
    std::ofstream(sandbox.workDir() / "taken") << "a file";

    const RunResult intoAFile = sandbox.runWithArguments({"-C", "taken", sandbox.imagePath().string()});
    const RunResult belowAFile = sandbox.runWithArguments({"-C", "taken/sub", sandbox.imagePath().string()});

    // The banner and no search line after it: the run stopped before looking into the image.
    EXPECT_EQ(intoAFile.out, kOptionsBanner);
    EXPECT_EQ(intoAFile.err, "gleaner: cannot use taken as the output folder: Not a directory\n");
    EXPECT_EQ(intoAFile.exitStatus, 1);
    EXPECT_EQ(belowAFile.err, "gleaner: cannot use taken/sub as the output folder: Not a directory\n");
    // The file in the way keeps its content, and nothing appears beside it.
    EXPECT_EQ(belowAFile.files, (Files{{"taken", "a file"}}));
}

// A folder the user may not write: every file and folder says so, the
// listing works all the same. Run as another user than root, whom no mode
// stops.
TEST(OutputFolder, ThatMayNotBeWrittenSaysSoForEachEntry)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the tool as another user";
    }
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());
    ::chmod(sandbox.workDir().parent_path().c_str(), 0755);
    ::chmod(sandbox.imagePath().c_str(), 0644);
    ::chmod(sandbox.workDir().c_str(), 0555);
    // The other user may have no way into the build folder, so the program is copied beside the
    // work folder, where the modes set above let anyone reach it. It stays out of the work folder
    // itself, whose files the test checks.
    const auto binary = sandbox.workDir().parent_path() / "gleaner";
    fs::copy_file(gleanerBinary(), binary);
    const auto asNobody = [] {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        // Status 126 matches neither status expected below, so a failed switch cannot pass for a
        // result.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(126);
        }
    };

    const RunResult extracted = sandbox.runProgram({binary.string(), "-r", sandbox.imagePath().string()}, asNobody);
    const RunResult listed =
        sandbox.runProgram({binary.string(), "-r", "-l", "-u", sandbox.imagePath().string()}, asNobody);
    ::chmod(sandbox.workDir().c_str(), 0755);

    // B.TXT has no line: a folder that could not be made is not entered, but the walk still goes
    // on to its end.
    EXPECT_EQ(extracted.walkOutput(), grabbed("A.TXT", 9) + "Could not create output file: Permission denied\n" +
                                          "Entering directory DIR1\n" +
                                          "Could not create directory DIR1: Permission denied\n" + kEndLine);
    // Entries were lost, hence 3; the listing of the same volume had nothing to write and so ends
    // with 0.
    EXPECT_EQ(extracted.exitStatus, 3);
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_TRUE(listed.files.empty());
}

// -l: look before extracting.
TEST(Listing, NamesEveryEntryWithItsDateAndSizeAndWritesNothing)
{
    Sandbox sandbox;
    ImageBuilder image = smallCard();
    // Slot 0 is A.TXT. The other entries get no date, and the listing shows dashes for them.
    image.stampSlot(0, fatTime(10, 23, 4), fatDate(2026, 7, 14));
    image.addFile("SHORT.BIN", "abc", {4});
    // Overwrites the entry addFile made in the third root slot. 2000 bytes would need four
    // clusters of 512, the chain has one, so the listing says 512 of 2000 bytes are reachable.
    image.putSlot(2, {"SHORT   BIN", 0x20, 4, 2000});  // its chain ends after one cluster
    image.writeTo(sandbox.imagePath());
    ::chmod(sandbox.workDir().c_str(), 0555);

    const RunResult flat = sandbox.runWithArguments({"-l", "-C", "never-made", sandbox.imagePath().string()});
    const RunResult tree = sandbox.runWithArguments({"-lr", sandbox.imagePath().string()});
    ::chmod(sandbox.workDir().c_str(), 0755);

    const std::string a = "2026-07-14 10:23:04          9 A.TXT\n";
    const std::string shortOne = "---------- --:--:--       2000 SHORT.BIN  (512 of 2000 bytes reachable)\n";
    // With -l a folder that is not entered is an entry like any other, in place of the "Skipping
    // directory" line. With -r its contents come straight after it, before the next root slot,
    // SHORT.BIN.
    EXPECT_EQ(flat.walkOutput(), a + "---------- --:--:--      <dir> DIR1/\n" + shortOne + kEndLine);
    EXPECT_EQ(tree.walkOutput(), a + "---------- --:--:--      <dir> DIR1/\n" +
                                     "---------- --:--:--          6 DIR1/B.TXT\n" + shortOne + kEndLine);
    // A listing reports loss as an extraction would: the short chain alone makes this 3.
    EXPECT_EQ(flat.exitStatus, 3);
    EXPECT_TRUE(flat.files.empty());
    EXPECT_TRUE(tree.files.empty());
}

// -L: the names people gave the files.
ImageBuilder longNamedCard()
{
    ImageBuilder image;
    // Byte position of the next free root slot. Each step below must move it past what it wrote,
    // 32 bytes a slot, or the next entry would overwrite it.
    std::int64_t slot = image.rootPosition();
    // Writes the long-name slots, then the file under a placeholder name, then the real entry over
    // the placeholder; in another order X.TXT would remain. A long-name slot holds 13 characters,
    // so "Holiday photo.jpg" with its 17 takes two: its entry lies 64 bytes on, and the next file
    // starts at 96.
    const auto named = [&](const std::u16string& longName, const std::string& stored, const std::string& content,
                           std::int32_t cluster) {
        slot += 32 * image.putLongNameSlots(slot, longName, stored);
        image.putFile(slot, "X.TXT", content, {cluster});
        image.putSlotAt(slot, {stored, 0x20, cluster, static_cast<std::uint32_t>(content.size())});
        slot += 32;
    };
    named(u"Holiday photo.jpg", "HOLIDA~1JPG", "one", 2);
    named(u"Holiday photo 2.jpg", "HOLIDA~2JPG", "two", 3);
    // 37 characters, more than two slots hold, so the name is put together from three, with
    // letters outside ASCII in it.
    named(u"\u00DCber gr\u00F6\u00DFe Datei, drei Teile lang.txt", "BERGR~1 TXT", "three", 4);
    named(u"Same.jpg", "SAME    JPG", "first", 5);
    named(u"Same.jpg", "SAME~1  JPG", "second", 6);
    // A slash, a control byte and a C1 control character, each of which comes out as an
    // underscore. The name ".." after it is refused altogether, and that file falls back to
    // DOTS.TXT.
    named(u"a/b\u0007c\u009B.txt", "AB~1    TXT", "unsafe", 7);
    named(u"..", "DOTS    TXT", "dots", 8);
    // Slots that do not fit their entry: the short name, in the case it records.
    image.putLongNameSlots(slot, u"Wrong checksum.txt", "OTHER   TXT");
    // Past the two slots of the 18-character name. They carry the checksum of OTHER.TXT, but the
    // entry that follows is WRONG.TXT, so they do not belong to it.
    slot += 64;
    image.putFile(slot, "X.TXT", "wrong", {9});
    image.putSlotAt(slot, {"WRONG   TXT", 0x20, 9, 5});
    // Byte 12 of a short entry holds the case flags: 0x08 for the base and 0x10 for the extension,
    // together 0x18. With -L the file is thus wrong.txt, without it WRONG.TXT.
    image.putBytes(slot + 12, "\x18");  // lower-case base and extension
    slot += 32;
    const int parts = image.putLongNameSlots(slot, u"A name of two slots.txt", "TWO     TXT");
    // Long-name slots are stored last part first, so this removes the end of the name. The
    // checksum of the remaining slot still fits TWO.TXT; the gap alone is what makes the tool fall
    // back to the short name.
    image.putSlotAt(slot, {"\xE5" "LOST      ", 0x20, 0, 0});  // its first slot lost
    slot += 32 * parts;
    image.putFile(slot, "TWO.TXT", "two slots", {11});
    return image.resize(image.clusterPosition(12));
}

TEST(LongNames, NameTheFilesWhereTheirSlotsFitAndFallBackWhereNot)
{
    Sandbox sandbox;
    longNamedCard().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-L", sandbox.imagePath().string()});

    const std::string german = "\u00DCber gr\u00F6\u00DFe Datei, drei Teile lang.txt";
    // The second Same.jpg is reported under the name it has in the image, and the line after it
    // tells where it went. The first file keeps the name, as "first" and "second" show in the
    // files below.
    EXPECT_EQ(run.walkOutput(), grabbed("Holiday photo.jpg", 3) + grabbed("Holiday photo 2.jpg", 3) +
                                    grabbed(german, 5) + grabbed("Same.jpg", 5) + grabbed("Same.jpg", 6) +
                                    "Written as Same~2.jpg: a file of this run already has the name Same.jpg.\n" +
                                    grabbed("a_b_c_.txt", 6) + grabbed("DOTS.TXT", 4) + grabbed("wrong.txt", 5) +
                                    grabbed("TWO.TXT", 9) + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"Holiday photo.jpg", "one"},
                                {"Holiday photo 2.jpg", "two"},
                                {german, "three"},
                                {"Same.jpg", "first"},
                                {"Same~2.jpg", "second"},
                                {"a_b_c_.txt", "unsafe"},
                                {"DOTS.TXT", "dots"},
                                {"wrong.txt", "wrong"},
                                {"TWO.TXT", "two slots"}}));
}

TEST(LongNames, WithoutTheOptionTheShortNamesStand)
{
    Sandbox sandbox;
    const RunResult run = sandbox.run(longNamedCard());

    // The same image by its 8.3 names. WRONG.TXT is in capitals here because its case flags count
    // only with -L.
    EXPECT_EQ(run.files.count("HOLIDA~1.JPG"), 1u);
    EXPECT_EQ(run.files.count("WRONG.TXT"), 1u);
}

// Without -r, on a terminal, the run says how many folders it passed over.
TEST(FolderHint, IsGivenOnATerminalOnly)
{
    Sandbox sandbox;
    smallCard().writeTo(sandbox.imagePath());
    // A pseudo-terminal stands in for the user's screen. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied at once, since ptsname may return a buffer that a later call overwrites.
    const std::string terminal = ::ptsname(master);

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [&] {
        // Only standard error goes to the terminal. Standard output is still captured, so the hint
        // must depend on the former and must not show up in the report.
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ::dup2(slave, STDERR_FILENO);
    });
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char screen[512] = {};
    // The run has ended, so whatever it wrote is already waiting. The master was made non-blocking
    // so that a run without a hint fails the comparison, with an empty string, instead of hanging
    // the test here.
    const ssize_t got = ::read(master, screen, sizeof screen - 1);
    ::close(master);

    EXPECT_EQ(run.walkOutput(), kPlainWalk);
    // The tool writes a plain newline; the terminal's output processing turns it into \r\n.
    EXPECT_EQ(std::string(screen, got > 0 ? static_cast<std::size_t>(got) : 0),
              "gleaner: 1 folder was not entered; gleaner -r enters it\r\n");
}

}  // namespace

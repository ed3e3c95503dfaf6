// Files and folders deleted the way Windows deletes them from a FAT32 card:
// besides the first name byte, the entry loses the high half of its first
// cluster. Of the places it may have lain, one is taken only where the
// table or its first bytes single it out; no bytes are written from a place
// chosen by luck.
#include <gtest/gtest.h>

#include "run_gleaner.h"

namespace {

using namespace testing_support;

constexpr std::int32_t kHigh = 0x10000;  // one high half's worth of clusters
const std::string kJpegStart = "\xFF\xD8\xFF\xE1";

// A card of 70,000 clusters of 512 bytes: a deleted entry whose high half
// is 0 may have started at its low half or 65,536 clusters further on.
// Every deleted entry below lies in the second place.
ImageBuilder windowsDeletedCard()
{
    constexpr std::int32_t kClusters = 70000;
    ImageBuilder image(VolumeLayout::fat32((kClusters + 2) / 128 + 1).withDataClusters(kClusters));
    const auto slot = [&](int index) { return image.folderSlotPosition(2, index); };
    image.putFile(slot(0), "LIVE.TXT", "live", {300});
    // A photo: both places are free, and only the real one starts as a JPEG.
    image.putSlotAt(slot(1), {"\xE5" "HOTO1  JPG", 0x20, 100, 1500});
    image.putBytes(image.clusterPosition(kHigh + 100), kJpegStart + patternBytes(1496, 1));
    // A photo whose other place starts as a JPEG too: nothing decides.
    image.putSlotAt(slot(2), {"\xE5" "WIN    JPG", 0x20, 600, 600});
    image.putBytes(image.clusterPosition(600), kJpegStart + "an older photo");
    image.putBytes(image.clusterPosition(kHigh + 600), kJpegStart + patternBytes(596, 2));
    // A photo whose other place starts as a JPEG too, but only its own ends
    // as a whole JPEG does, at its size: its end decides.
    image.putSlotAt(slot(6), {"\xE5" "NDS    JPG", 0x20, 700, 600});
    image.putBytes(image.clusterPosition(700), kJpegStart + patternBytes(700, 6));
    image.putBytes(image.clusterPosition(kHigh + 700), kJpegStart + patternBytes(594, 7) + "\xFF\xD9");
    // A note: both places are free, and a text has no signature.
    image.putSlotAt(slot(3), {"\xE5" "OTE    TXT", 0x20, 200, 700});
    image.putBytes(image.clusterPosition(kHigh + 200), patternBytes(700, 3));
    // A video whose low place is the live file's: the table decides.
    image.putSlotAt(slot(4), {"\xE5" "IDEO   MP4", 0x20, 300, 1000});
    image.putBytes(image.clusterPosition(kHigh + 300), patternBytes(1000, 4));
    // A folder: the place whose "." entry names it, with a deleted photo inside.
    constexpr std::int32_t kFolder = kHigh + 400;
    image.putSlotAt(slot(5), {"\xE5" "CIM       ", 0x10, 400, 0});
    image.putDotEntries(kFolder, 0);
    image.putSlotAt(image.folderSlotPosition(kFolder, 2), {"\xE5" "MG     JPG", 0x20, 500, 900});
    image.putBytes(image.clusterPosition(kHigh + 500), kJpegStart + patternBytes(896, 5));
    image.resize(image.clusterPosition(kClusters + 2));
    return image;
}

std::string cleared(const std::string& path, const std::string& how)
{
    return "Warning: deleted file " + path + ": the high half of its first cluster was cleared" + how + "\n";
}

std::string grabbedDeleted(const std::string& path, std::size_t size)
{
    return "Grabbing deleted file " + path + "\nFile size: " + std::to_string(size) + "\n";
}

TEST(WindowsDeletions, TakeOnlyThePlaceTheTableOrTheFirstBytesSingleOut)
{
    const ImageBuilder image = windowsDeletedCard();
    Sandbox sandbox;
    image.writeTo(sandbox.imagePath());
    const std::vector<std::string> options{"-F", "all", "-r", "-u"};
    std::vector<std::string> arguments = options;
    arguments.push_back(sandbox.imagePath().string());

    const RunResult run = sandbox.runWithArguments(arguments);
    Sandbox piped;
    const RunResult fromPipe = piped.runFromPipe(image, options);

    EXPECT_EQ(run.walkOutput(),
              grabbed("LIVE.TXT", 4) + grabbedDeleted("_HOTO1.JPG", 1500) +
                  cleared("_HOTO1.JPG", "; cluster 65636 was taken, by its JPEG start.") +
                  grabbedDeleted("_WIN.JPG", 600) + cleared("_WIN.JPG", ", and 2 places fit it; not written.") +
                  grabbedDeleted("_OTE.TXT", 700) + cleared("_OTE.TXT", ", and 2 places fit it; not written.") +
                  grabbedDeleted("_IDEO.MP4", 1000) +
                  cleared("_IDEO.MP4", "; cluster 65836 was taken, by its free clusters.") +
                  "Entering directory _CIM\n" + grabbedDeleted("_CIM/_MG.JPG", 900) +
                  cleared("_CIM/_MG.JPG", "; cluster 66036 was taken, by its JPEG start.") +
                  grabbedDeleted("_NDS.JPG", 600) + cleared("_NDS.JPG", "; cluster 66236 was taken, by its JPEG start and end.") +
                  kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, (Files{{"LIVE.TXT", "live"},
                                {"_HOTO1.JPG", kJpegStart + patternBytes(1496, 1)},
                                {"_IDEO.MP4", patternBytes(1000, 4)},
                                {"_NDS.JPG", kJpegStart + patternBytes(594, 7) + "\xFF\xD9"},
                                {"_CIM", "<directory>"}}));
    EXPECT_EQ(directoryTree(sandbox.workDir() / "_CIM"), (Files{{"_MG.JPG", kJpegStart + patternBytes(896, 5)}}));
    EXPECT_EQ(fromPipe.out, run.out);
    EXPECT_EQ(directoryTree(piped.workDir()), directoryTree(sandbox.workDir()));
}

// A listing says what the extraction would recover: nothing of a file that
// no one place fits.
TEST(WindowsDeletions, AreListedAsTheyWouldBeRecovered)
{
    Sandbox sandbox;
    windowsDeletedCard().writeTo(sandbox.imagePath());

    const RunResult listed = sandbox.runWithArguments({"-F", "all", "-r", "-u", "-l", sandbox.imagePath().string()});

    const std::string noDate = "---------- --:--:-- ";
    EXPECT_EQ(listed.walkOutput(), noDate + "         4 LIVE.TXT\n" +                                  //
                                       noDate + "      1500 _HOTO1.JPG  (deleted)\n" +                  //
                                       noDate + "       600 _WIN.JPG  (deleted, 0 of 600 bytes recoverable)\n" +
                                       noDate + "       700 _OTE.TXT  (deleted, 0 of 700 bytes recoverable)\n" +
                                       noDate + "      1000 _IDEO.MP4  (deleted)\n" +                   //
                                       noDate + "     <dir> _CIM/  (deleted)\n" +                       //
                                       noDate + "       900 _CIM/_MG.JPG  (deleted)\n" +                //
                                       noDate + "       600 _NDS.JPG  (deleted)\n" + kEndLine);
    EXPECT_EQ(listed.exitStatus, 0);
}

}  // namespace

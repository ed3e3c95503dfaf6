// The listing names what the extraction writes, with the count it would
// write, and a stream gives the same listing and the same extraction as
// the file: where the image's end decides, a stream is read to know it.
#include <gtest/gtest.h>

#include <functional>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

// One image, and what an extraction and a listing of it must say. The fill function adds to an
// image whose root slot 0 and cluster 2 already hold LIVE.TXT, so the cases place their entries
// from slot 1 on; walk and files leave LIVE.TXT out because the test adds it. The status is
// expected of the extraction and the listing alike.
struct AgreementCase : Labelled {
    std::vector<std::string> options;
    std::function<void(ImageBuilder&)> fill;
    std::string walk;      // of the extraction
    std::string listLine;  // one line of the listing, from its size column on
    int status = 0;
    Files files;
};

class ListingAndExtraction : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(ListingAndExtraction, AgreeFromAFileAndFromAPipe)
{
    const AgreementCase& c = GetParam();
    ImageBuilder image;
    image.addFile("LIVE.TXT", "live", {2});
    c.fill(image);
    // Each run has a sandbox of its own: a result's files are what its folder holds, so one run's
    // output would count as another's.
    Sandbox fromFile;
    Sandbox fromPipe;
    Sandbox listing;
    image.writeTo(fromFile.imagePath());
    image.writeTo(listing.imagePath());
    std::vector<std::string> arguments = c.options;
    arguments.push_back(fromFile.imagePath().string());
    std::vector<std::string> listArguments = c.options;
    listArguments.push_back("-l");

    const RunResult run = fromFile.runWithArguments(arguments);
    const RunResult piped = fromPipe.runFromPipe(image, c.options);
    // The path goes on last, since options after the image are ignored, and comes off again below
    // because the pipe run takes options alone.
    listArguments.push_back(listing.imagePath().string());
    const RunResult listed = listing.runWithArguments(listArguments);
    listArguments.pop_back();
    Sandbox listingPipe;
    const RunResult listedFromPipe = listingPipe.runFromPipe(image, listArguments);

    EXPECT_EQ(run.walkOutput(), grabbed("LIVE.TXT", 4) + c.walk + kEndLine);
    EXPECT_EQ(run.exitStatus, c.status);
    Files expected = c.files;
    expected["LIVE.TXT"] = "live";
    EXPECT_EQ(run.files, expected);
    EXPECT_EQ(piped.out, run.out);
    EXPECT_EQ(piped.exitStatus, run.exitStatus);
    EXPECT_EQ(piped.files, run.files);
    // The expected line ends in a newline, so a listing that adds an unexpected remark after the
    // name does not match.
    EXPECT_NE(listed.walkOutput().find(c.listLine), std::string::npos) << c.listLine << " in\n" << listed.walkOutput();
    EXPECT_EQ(listed.exitStatus, c.status);
    EXPECT_EQ(listedFromPipe.out, listed.out);
    EXPECT_EQ(listedFromPipe.exitStatus, listed.exitStatus);
}

std::string deletedLines(const std::string& name, std::size_t size)
{
    return "Grabbing deleted file " + name + "\nFile size: " + std::to_string(size) + "\n";
}

const std::string kPhoto = patternBytes(4000, 9);

INSTANTIATE_TEST_SUITE_P(
    , ListingAndExtraction,
    ::testing::Values(
        AgreementCase{"liveFileCutByTheImagesEnd", {},
                      [](ImageBuilder& i) {
                          // 3000 bytes need six clusters of 512, here 5 to 10. The cut 1000 bytes
                          // into the data leaves cluster 5 whole and 488 bytes of cluster 6.
                          i.addFile("BIG.BIN", kPhoto.substr(0, 3000), {5, 6, 7, 8, 9, 10});
                          i.resize(i.clusterPosition(5) + 1000);
                      },
                      grabbed("BIG.BIN", 3000) + "Warning: only 1000 of 3000 bytes could be recovered.\n",
                      "      3000 BIG.BIN  (1000 of 3000 bytes reachable)\n", 3,
                      {{"BIG.BIN", kPhoto.substr(0, 1000)}}},
        AgreementCase{"fileInAFreeClusterPastEveryClusterInUseUnderR", {"-r"},
                      [](ImageBuilder& i) {
                          // The entry is set by hand to first cluster 9 and size 4, well above
                          // LIVE.TXT in cluster 2.
                          i.putSlot(1, {"FREE    TXT", 0x20, 9, 4});
                          i.putBytes(i.clusterPosition(9), "free");
                      },
                      grabbed("FREE.TXT", 4), "         4 FREE.TXT\n", 0, {{"FREE.TXT", "free"}}},
        AgreementCase{"deletedFileFirstClusterPastTheImage", {"-u"},
                      [](ImageBuilder& i) {
                          // The literal is split because a hex escape takes in every hex digit
                          // after it, and the A of the name is one. First cluster 100 lies past
                          // the cut at cluster 20, so no file is made, yet the status stays 0.
                          i.putSlot(1, {"\xE5" "AR     TXT", 0x20, 100, 10});
                          i.resize(i.clusterPosition(20));
                      },
                      deletedLines("_AR.TXT", 10) +
                          "Warning: deleted file _AR.TXT: its first cluster is past the end of the volume; nothing "
                          "recovered.\n",
                      "        10 _AR.TXT  (deleted, 0 of 10 bytes recoverable)\n", 0, {}},
        AgreementCase{"deletedFileRunCrossingTheImagesEnd", {"-u"},
                      [](ImageBuilder& i) {
                          // The 4000 bytes would fill clusters 5 to 12. The cut leaves 512 bytes
                          // of cluster 5 and 256 of cluster 6, which makes the 768 expected.
                          i.putSlot(1, {"\xE5HOTO   JPG", 0x20, 5, 4000});
                          i.putBytes(i.clusterPosition(5), kPhoto);
                          i.resize(i.clusterPosition(6) + 256);
                      },
                      deletedLines("_HOTO.JPG", 4000) +
                          "Warning: deleted file _HOTO.JPG: cluster 6 is past the end of the volume; 768 of 4000 "
                          "bytes recovered.\n",
                      "      4000 _HOTO.JPG  (deleted, 768 of 4000 bytes recoverable)\n", 0,
                      {{"_HOTO.JPG", kPhoto.substr(0, 768)}}},
        AgreementCase{"twoDeletedEntriesOfOneNameTheFirstWithNothing", {"-u"},
                      [](ImageBuilder& i) {
                          // First cluster 0 means the entry has no data. It writes nothing and so
                          // takes no name: the second entry is written as _HOTO.JPG itself,
                          // without a ~2.
                          i.putSlot(1, {"\xE5HOTO   JPG", 0x20, 0, 10});
                          i.putSlot(2, {"\xE5HOTO   JPG", 0x20, 5, 5});
                          i.putBytes(i.clusterPosition(5), "photo");
                      },
                      deletedLines("_HOTO.JPG", 10) +
                          "Warning: deleted file _HOTO.JPG: it has no first cluster; nothing recovered.\n" +
                          deletedLines("_HOTO.JPG", 5),
                      "         5 _HOTO.JPG  (deleted)\n", 0, {{"_HOTO.JPG", "photo"}}}),
    caseLabel);

}  // namespace

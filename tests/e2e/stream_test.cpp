// An image that can only be read forward (a pipe, /dev/stdin, a FIFO) gives
// exactly the run that the same image as a file gives: report, status, files.
#include <gtest/gtest.h>

#include <functional>

#include "fat12/block_scan.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;

struct StreamCase {
    const char* label;
    std::function<ImageBuilder()> image;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.label;
}

ImageBuilder threeFilesAt(VolumeLayout layout)
{
    ImageBuilder image(layout);
    if (layout.bootSectorPosition > 0) {
        image.putBytes(0, patternBytes(static_cast<std::size_t>(layout.bootSectorPosition), 3));
    }
    image.addFile("A.TXT", "first").addFile("B.BIN", patternBytes(30000, 4), {4, 3, 9, 5});
    return image.addFile("C.TXT", "third");
}

VolumeLayout cardAt(std::int64_t position)
{
    VolumeLayout layout = VolumeLayout::card();
    layout.bootSectorPosition = position;
    return layout;
}

class StreamSource : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamSource, RunsExactlyAsTheFileDoes)
{
    const ImageBuilder image = GetParam().image();
    Sandbox asFile;
    Sandbox asPipe;
    Sandbox asFifo;

    const RunResult file = asFile.run(image);
    const RunResult pipe = asPipe.runFromPipe(image);
    const RunResult fifo = asFifo.runFromFifo(image);

    for (const RunResult* stream : {&pipe, &fifo}) {
        EXPECT_EQ(stream->out, file.out);
        EXPECT_EQ(stream->err, "");
        EXPECT_EQ(stream->exitStatus, file.exitStatus);
        EXPECT_EQ(stream->files, file.files);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , StreamSource,
    ::testing::Values(
        StreamCase{"volumeAtTheStart", [] { return threeFilesAt(VolumeLayout::floppy()); }},
        StreamCase{"volumeAfterJunk", [] { return threeFilesAt(VolumeLayout::card()); }},
        // The boot sector is the first block of the second read of the stream.
        StreamCase{"volumeAtAReadBoundary", [] { return threeFilesAt(cardAt(kStripeBytes)); }},
        StreamCase{"volumeJustBehindAReadBoundary", [] { return threeFilesAt(cardAt(3 * kStripeBytes + 5 * 512)); }},
        // The table, root and first clusters lie in a later read than the boot sector.
        StreamCase{"volumeInTheLastBlockOfARead", [] { return threeFilesAt(cardAt(kStripeBytes - 512)); }},
        StreamCase{"streamEndsInsideAFile",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       return image.resize(image.clusterPosition(3) + 100);
                   }},
        StreamCase{"streamEndsInsideTheRootDirectory",
                   [] {
                       ImageBuilder image = threeFilesAt(VolumeLayout::card());
                       return image.resize(image.rootPosition() + 40);
                   }},
        StreamCase{"noVolumeButAFat16One",
                   [] { return ImageBuilder().resize(0).resize(300000).putBytes(200 * 512 + 54, "FAT16   "); }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// A stream places a file's cluster where a later read finds it, however far
// into the stream the cluster lies, though nothing before it was kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

#include "volume/fat/boot_sector.h"
#include "volume/fat/fat_volume.h"
#include "walk/stream_plan.h"
#include "image_builder.h"

namespace {

using namespace testing_support;

// Writes the volume's head, then zeros up to `tail`'s position, then `tail`,
// into `fd`, without ever holding the zeros whole.
void feed(int fd, const std::vector<std::uint8_t>& head, std::int64_t tailAt, const std::string& tail)
{
    auto put = [fd](const void* bytes, std::size_t count) {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        while (count > 0) {
            const ssize_t done = ::write(fd, from, count);
            if (done <= 0) {
                return false;
            }
            from += done;
            count -= static_cast<std::size_t>(done);
        }
        return true;
    };
    const std::vector<std::uint8_t> zeros(1 << 20);
    bool open = put(head.data(), head.size());
    for (auto at = static_cast<std::int64_t>(head.size()); open && at < tailAt;) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(tailAt - at, 1 << 20));
        open = put(zeros.data(), count);
        at += static_cast<std::int64_t>(count);
    }
    if (open) {
        put(tail.data(), tail.size());
    }
    ::close(fd);
}

TEST(StreamKeep, ReadsAFarClusterFromWhereItWasPlaced)
{
    std::signal(SIGPIPE, SIG_IGN);
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 128;  // 64 KiB clusters
    layout = layout.withDataClusters(1000);
    ImageBuilder head(layout);
    const std::string photo = patternBytes(5000, 7);
    head.putSlot(0, {"PHOTO   JPG", 0x20, 600, static_cast<std::uint32_t>(photo.size())}).setChain({600});
    head.resize(head.dataPosition());
    const std::int64_t photoAt = head.clusterPosition(600);  // about 38 MiB into the stream

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread feeder(feed, ends[1], std::cref(head.bytes()), photoAt, photo + std::string(70000, 'x'));
    auto kept = std::make_unique<ImageSource>();
    ImageSource& source = *kept;
    ASSERT_EQ(source.open(("/dev/fd/" + std::to_string(ends[0])).c_str()), 0);
    ::close(ends[0]);
    ASSERT_NE(source.stream(), nullptr);

    UnwatchedSearch unwatched;
    const BootSectorSearch search = findBootSector(source, unwatched);
    FatVolume state(source);
    state.geometry = readVolumeGeometry(*search.bootSector);
    // As an extraction into the working folder.
    keepForTheTable(state);
    state.loadTable();
    placeTheStream(state, {}, AT_FDCWD);
    std::string read(photo.size(), '\0');
    const ImageRead got =
        source.readAt(photoAt, std::span(reinterpret_cast<std::uint8_t*>(read.data()), read.size()));
    kept.reset();  // closes the stream: the feeder's last writes fail, and it ends
    feeder.join();

    EXPECT_EQ(got.bytes, photo.size());
    EXPECT_TRUE(read == photo);
}

}  // namespace

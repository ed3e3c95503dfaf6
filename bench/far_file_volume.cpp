// Writes the benchmark's volume of 4 MiB clusters whose one file lies in
// cluster 600, about 2.4 GB in: a legal volume that a stream must be read far
// into, and whose kept copy should hold only the table, the root and the
// file. The image is sparse, so it costs little disk; the file's content is
// written beside it for the benchmark's check.
// Prints the position of the file's data.
// Usage: far_file_volume IMAGE EXPECTED_DIR
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image_builder.h"

using namespace testing_support;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: far_file_volume IMAGE EXPECTED_DIR\n");
        return 2;
    }
    VolumeLayout layout = VolumeLayout::floppy();
    layout.bytesPerSector = 32768;
    layout.sectorsPerCluster = 128;
    layout.maxRootEntries = 512;
    layout.sectorsPerFat = 1;
    layout.totalSectors = 0;
    constexpr std::int32_t kFarCluster = 600;
    const std::string photo = patternBytes(300000, 11);
    ImageBuilder head(layout);
    head.putSlot(0, {"PHOTO   JPG", 0x20, kFarCluster, static_cast<std::uint32_t>(photo.size())});
    head.setChain({kFarCluster});
    const std::int64_t photoAt = head.clusterPosition(kFarCluster);
    head.resize(head.dataPosition());
    head.writeTo(argv[1]);

    const int fd = ::open(argv[1], O_WRONLY);
    const bool written = fd >= 0 && ::pwrite(fd, photo.data(), photo.size(), photoAt) == static_cast<ssize_t>(photo.size()) &&
                         ::ftruncate(fd, head.clusterPosition(kFarCluster + 2)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    std::filesystem::create_directories(argv[2]);
    std::ofstream(std::filesystem::path(argv[2]) / "PHOTO.JPG", std::ios::binary) << photo;
    std::printf("%lld\n", static_cast<long long>(photoAt));
    return written ? 0 : 1;
}

// Writes a benchmark's FAT32 volume of small files, 1 to 8 KiB in clusters
// of 4 KiB, in FOLDERS folders of the root, and the files it holds into a
// folder beside it for the benchmark's check and for cp -r: what many small
// copies cost, a file system's metadata more than its data.
// Usage: small_files_volume IMAGE FILES_FOLDER FILES FOLDERS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "image_builder.h"

using namespace testing_support;

namespace {

constexpr std::int64_t kClusterBytes = 4096;
constexpr int kSlotsAFolderCluster = kClusterBytes / 32;

std::string numbered(char letter, int number, int digits, const char* extension)
{
    std::string text = std::to_string(number);
    text.insert(0, static_cast<std::size_t>(std::max(0, digits - static_cast<int>(text.size()))), '0');
    return letter + text + extension;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: small_files_volume IMAGE FILES_FOLDER FILES FOLDERS\n");
        return 2;
    }
    const int files = std::atoi(argv[3]);
    const int folders = std::atoi(argv[4]);
    const int perFolder = (files + folders - 1) / folders;
    const int folderClusters = (perFolder + 2 + kSlotsAFolderCluster - 1) / kSlotsAFolderCluster;
    const std::int64_t clusters = std::int64_t{files} * 2 + std::int64_t{folders} * folderClusters + 1024;
    VolumeLayout layout = VolumeLayout::fat32(static_cast<std::uint32_t>(clusters * 4 / 512 + 64));
    layout.sectorsPerCluster = kClusterBytes / 512;
    ImageBuilder image(layout.withDataClusters(clusters));
    image.setFatEntry(2, image.endMark());  // the root, one cluster: at most 126 folders
    std::int32_t next = 3;
    int file = 0;
    for (int f = 0; f < folders; ++f) {
        const std::string folderName = numbered('D', f, 3, "");
        std::vector<std::int32_t> chain(static_cast<std::size_t>(folderClusters));
        std::iota(chain.begin(), chain.end(), next);
        next += folderClusters;
        image.putSlotAt(image.clusterPosition(2) + f * 32, {shortName(folderName), 0x10, chain.front(), 0});
        image.setChain(chain).putDotEntries(chain.front(), 0);
        const std::filesystem::path folder = std::filesystem::path(argv[2]) / folderName;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < perFolder && file < files; ++i, ++file) {
            const int slot = 2 + i;
            const std::int64_t at = image.clusterPosition(chain[static_cast<std::size_t>(slot / kSlotsAFolderCluster)]) +
                                    (slot % kSlotsAFolderCluster) * 32;
            const std::size_t size = 1024 + static_cast<std::size_t>(file * 2654435761u % (7 * 1024));
            const std::string content = patternBytes(size, static_cast<unsigned>(file));
            std::vector<std::int32_t> fileClusters{next};
            if (size > kClusterBytes) {
                fileClusters.push_back(next + 1);
            }
            next += static_cast<std::int32_t>(fileClusters.size());
            const std::string name = numbered('F', file, 5, ".BIN");
            image.putFile(at, name, content, fileClusters);
            std::ofstream(folder / name, std::ios::binary) << content;
        }
    }
    image.resize(image.clusterPosition(next)).writeTo(argv[1]);
    return 0;
}

// Writes a seed corpus of small FAT12 images, valid and damaged, into a folder.
// Tiny sectors keep each seed to a few KiB, where the fuzzer works fastest.
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "image_builder.h"

using namespace testing_support;

namespace {

VolumeLayout tiny()
{
    VolumeLayout layout;
    layout.bytesPerSector = 128;
    layout.sectorsPerCluster = 2;
    layout.maxRootEntries = 8;
    layout.sectorsPerFat = 1;
    return layout;
}

ImageBuilder threeFiles(VolumeLayout layout = tiny())
{
    ImageBuilder image(layout);
    image.addFile("A.TXT", "first file").addFile("B.BIN", patternBytes(600, 1), {5, 3, 4});
    image.addFile("C.TXT", patternBytes(256, 2));
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    const std::vector<std::pair<std::string, std::function<ImageBuilder()>>> seeds{
        {"three-files", [] { return threeFiles(); }},
        {"behind-a-block", [] {
             VolumeLayout layout = tiny();
             layout.bootSectorPosition = 512;
             return threeFiles(layout);
         }},
        {"every-slot-kind", [] {
             ImageBuilder image(tiny());
             image.putSlot(0, {"LABEL      ", 0x08, 0, 0});
             image.putSlot(1, {"DIR        ", 0x10, 2, 0}).setChain({2});
             image.putSlot(2, {"\xE5" "ELETED TXT", 0x20, 3, 10});
             image.putSlot(3, {std::string("\x41" "a\0b\0c\0d\0e\0", 11), 0x0F, 0, 0xFFFFFFFF});
             image.putSlot(4, {".          ", 0x10, 0, 0});
             image.addFile("F.TXT", "file", {4});
             return image;
         }},
        {"looping-chain", [] { return threeFiles().setFatEntry(4, 5); }},
        {"cut-short", [] {
             ImageBuilder image = threeFiles();
             return image.resize(image.clusterPosition(4) + 17);
         }},
        {"full-root", [] {
             ImageBuilder image(tiny());
             for (int i = 0; i < 8; ++i) {
                 image.addFile("F" + std::to_string(i) + ".TXT", std::string(1, static_cast<char>('a' + i)));
             }
             return image;
         }},
    };
    for (const auto& [name, build] : seeds) {
        build().writeTo(folder / name);
    }
    return 0;
}

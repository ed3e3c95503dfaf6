// Writes the benchmark's FAT32 volume of 100,000 one-cluster files that all
// lie before the folder naming them, and the files it holds into a folder
// beside it for the benchmark's check: what a stream that meets every file
// before its entry costs against the file run.
// Usage: files_before_folder IMAGE FILES_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image_builder.h"

using namespace testing_support;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: files_before_folder IMAGE FILES_FOLDER\n");
        return 2;
    }
    constexpr int kFiles = 100000;
    filesBeforeTheirFolder(kFiles).writeTo(argv[1]);
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / "MANY";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(folder / fileBeforeItsFolderName(i), std::ios::binary) << fileBeforeItsFolderContent(i);
    }
    return 0;
}

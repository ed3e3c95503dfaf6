// Trees for the interop tests: what a tree on the host holds, as two tools'
// outputs are compared, and trees made at random to copy into volumes.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image_builder.h"
#include "run_gleaner.h"

namespace testing_support {

// Every file and folder below `root`: a file's bytes and time, "<dir>" for a folder.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            entries[path] = "<dir>";
            continue;
        }
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        entries[path] = readFile(entry.path()) + " @" + std::to_string(info.st_mtime);
    }
    return entries;
}

// Fourteen files at random depths, their names mixing cases, spaces, dots
// and letters outside ASCII, the same ones for a seed on every run.
// `add(path, content)` is called for each file of the tree of `seed`, each
// file's content shorter than `maxBytes`.
template <typename AddFile>
void randomTree(unsigned seed, unsigned maxBytes, AddFile add)
{
    const std::vector<std::string> words = {"photo", "Notes", "x", "Résumé", "data file", "IMG", "a.b.c", "long name here"};
    std::mt19937 random(seed);
    for (int i = 0; i < 14; ++i) {
        std::string path;
        for (unsigned depth = random() % 4; depth > 0; --depth) {
            path += words[random() % words.size()] + std::to_string(random() % 3) + "/";
        }
        path += words[random() % words.size()] + std::to_string(i) + (random() % 2 ? ".txt" : "");
        add(path, patternBytes(random() % maxBytes, seed * 100 + static_cast<unsigned>(i)));
    }
}

}  // namespace testing_support

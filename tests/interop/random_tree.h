// Trees made at random for the interop tests: fourteen files at random
// depths, their names mixing cases, spaces, dots and letters outside ASCII,
// the same ones for a seed on every run.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "image_builder.h"

namespace testing_support {

// Calls `add(path, content)` for each file of the tree of `seed`, each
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

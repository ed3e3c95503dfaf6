// Whole trees on volumes that mkfs.fat formats and mtools fills: gleaner -r -L
// recovers what mcopy -s -m copies back out, with the same names, bytes and
// modification times, folders three deep, long names outside ASCII that take
// several slots, and names that share a short alias.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "card.h"
#include "run_gleaner.h"
#include "trees.h"
#include "shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;


TEST(FolderTrees, ACameraCardComesOutAsMcopyCopiesIt)
{
    Card card;
    std::mt19937 random(7);
    for (const char* folder : {"DCIM/100CAMRA", "DCIM/101CAMRA"}) {
        for (int photo = 1; photo <= 12; ++photo) {
            char name[32];
            std::snprintf(name, sizeof name, "%s/IMG_%04d.JPG", folder, photo);
            card.file(name, patternBytes(20000 + random() % 180000, static_cast<unsigned>(photo)),
                      "2026-07-14 10:" + std::to_string(10 + photo) + ":0" + std::to_string(photo % 5 * 2));
        }
    }
    card.file("MISC/AUTPRINT.MRK", "[HDR]\n");
    card.file("A/B/C/deep file.txt", "three folders down");
    card.formatFat12("-S 512 -s 32", 32768);

    const RunResult run = card.sandbox.runWithArguments({"-r", "-L", card.image.string()});
    const RunResult piped = card.sandbox.runScript("cat ../image.img | \"$GLEANER\" -r -L -C ../piped /dev/stdin");

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
    // Through a pipe, the same report and the same tree.
    EXPECT_EQ(piped.out, run.out);
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(tree(card.sandbox.workDir().parent_path() / "piped"), tree(card.sandbox.workDir()));
}

TEST(FolderTrees, LongNamesOutsideAsciiAndSharedAliasesComeOutWhole)
{
    Card card;
    card.file("MISC/Holiday photo.jpg", "first");
    card.file("MISC/Holiday photo 2.jpg", "second");
    card.file("MISC/Holiday photo 3.jpg", "third");
    card.file("Über größe Ordner/Ünïcödé name spanning several slots.txt", "unicode");
    card.file("Über größe Ordner/日本語のファイル名.txt", "cjk");
    card.formatFat12("", 1440);

    const RunResult run = card.sandbox.runWithArguments({"-r", "-L", card.image.string()});

    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
}

// Trees made at random, the same ones on every run.
TEST(FolderTrees, RandomTreesComeOutAsMcopyCopiesThem)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Card card;
        randomTree(seed, 5000, [&](const std::string& path, const std::string& content) { card.file(path, content); });
        card.formatFat12("", 1440);

        const RunResult run = card.sandbox.runWithArguments({"-r", "-L", card.image.string()});

        EXPECT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(tree(card.sandbox.workDir()), card.byMcopy());
    }
}

}  // namespace

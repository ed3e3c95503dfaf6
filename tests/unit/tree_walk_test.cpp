// The walk alone, in process: a consumer that records what it is handed
// puts a failure at the rule that broke (long names, deleted entries, the
// end of a folder's chain, the clusters a stream's plan keeps), not at a
// line of the report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "volume/fat/boot_sector.h"
#include "volume/fat/fat_volume.h"
#include "volume/fat/table_load.h"
#include "walk/tree_walk.h"
#include "image_builder.h"
#include "labelled_case.h"

namespace {

using namespace testing_support;

// The root's path is empty, so an entry there gets no leading slash: "A.TXT" stays "A.TXT", and
// inside "DIR" it becomes "DIR/A.TXT".
std::string joined(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "/" + name;
}

// Each call of the walk as one line: what, where, and the data handed out.
class Recorder final : public TreeConsumer {
public:
    // Lines stand in the order of the walk's calls, and the cases compare the whole list, so an
    // extra, missing or misplaced call fails.
    std::vector<std::string> events;

    // Leaves no line, so the expected lists say nothing of this call.
    void folderName(std::string) override {}
    std::string outputName(const VolumeEntry& entry) override { return entry.name; }
    void file(const VolumeEntry& entry, const std::string& folderPath) override
    {
        // The first number is the bytes the walk could place, the second the size the entry
        // claims. They differ where a chain or a deleted run falls short, as in "512 of 1300".
        std::string line = (entry.deleted ? "deleted " : "file ") + joined(folderPath, entry.name) + " " +
                           std::to_string(entry.data.bytes) + " of " + std::to_string(entry.size);
        events.push_back(line);
    }
    bool enter(const VolumeEntry& entry, const std::string&, const std::string& path) override
    {
        events.push_back(std::string(entry.deleted ? "enter deleted " : "enter ") + path);
        // True lets the walk go into the folder, so its files and a "leave" line follow.
        return true;
    }
    void leave(const VolumeEntry&) override { events.push_back("leave"); }
    void passOver(const VolumeEntry&, const std::string& path) override { events.push_back("pass " + path); }
    void lost(const Loss& loss) override
    {
        // The kind is written as its number; the expected line makes the same cast, so reordering
        // the enum breaks no case.
        events.push_back("lost " + std::to_string(static_cast<int>(loss.kind)) + " " + loss.path);
    }
    void endOfRoot() override { events.push_back("end"); }
};

struct Walked {
    std::vector<std::string> events;
    std::vector<std::int32_t> folderClusters;  // as a stream's plan keeps them
};

// Takes the image through a real file and the steps that precede a walk: open, find the boot
// sector, read the geometry, load the table. The table load is given only the state, so the boot
// sector and geometry go into it first.
Walked walkImage(const ImageBuilder& image, const WalkOptions& options)
{
    // The process number keeps test processes that run side by side off each other's image. Cases
    // within one process reuse the name in turn.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("gleaner-walk-" + std::to_string(::getpid()) + ".img");
    image.writeTo(path);
    ImageSource source;
    EXPECT_EQ(source.open(path.c_str()), 0);
    UnwatchedSearch unwatched;
    const BootSectorSearch search = findBootSector(source, unwatched);
    FatVolume state(source);
    EXPECT_TRUE(search.bootSector.has_value());
    state.bootSector = search.bootSector->bytes;
    state.geometry = readVolumeGeometry(*search.bootSector);
    loadFatTable(state);
    Recorder recorder;
    const std::vector<std::int32_t> folders = walkTree(state, options, recorder);
    std::filesystem::remove(path);
    return {recorder.events, folders};
}

struct WalkCase : Labelled {
    WalkOptions options;
    std::function<void(ImageBuilder&)> fill;
    std::vector<std::string> events;
    // Stays empty for cases that enter no folder.
    std::vector<std::int32_t> folderClusters = {};
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, HandsOutWhatTheRulesSay)
{
    ImageBuilder image;
    GetParam().fill(image);

    const Walked walked = walkImage(image, GetParam().options);

    EXPECT_EQ(walked.events, GetParam().events);
    EXPECT_EQ(walked.folderClusters, GetParam().folderClusters);
}

// The two sets differ only in the last flag, which the cases for deleted entries need.
constexpr WalkOptions kTree{true, true, false};
constexpr WalkOptions kTreeAndDeleted{true, true, true};

// A cluster here is 512 bytes, which is 16 slots of 32 bytes; the cut sizes and slot loops below
// rest on that.
INSTANTIATE_TEST_SUITE_P(
    , Walk,
    ::testing::Values(
        WalkCase{"longNameOfAWholeSequence", kTree,
                 [](ImageBuilder& i) {
                     // Returns the number of slots filled, which is the index of the slot for the
                     // short entry. At 13 characters a slot, these 17 take two, so the entry goes
                     // into slot 2.
                     const int parts = i.putLongNameSlots(i.rootPosition(), u"Holiday photo.jpg", "HOLIDA~1JPG");
                     i.putSlot(parts, {"HOLIDA~1JPG", 0x20, 2, 5}).setChain({2});
                 },
                 {"file Holiday photo.jpg 5 of 5", "end"}},
        WalkCase{"longNameOfAnotherEntryIsNotTaken", kTree,
                 [](ImageBuilder& i) {
                     // The parts carry the checksum of another short name, so the entry that
                     // follows keeps its own 8.3 name.
                     const int parts = i.putLongNameSlots(i.rootPosition(), u"Holiday photo.jpg", "OTHER   JPG");
                     i.putSlot(parts, {"HOLIDA~1JPG", 0x20, 2, 5}).setChain({2});
                 },
                 {"file HOLIDA~1.JPG 5 of 5", "end"}},
        // The parts of a long name count down to 1: a sequence that skips a
        // number lost a slot, and the name would come out without its middle.
        WalkCase{"longNameWithAPartMissingIsNotTaken", kTree,
                 [](ImageBuilder& i) {
                     const std::int64_t at = i.rootPosition();
                     ASSERT_EQ(i.putLongNameSlots(at, u"A name long enough for three slots.txt", "ANAMEL~1TXT"), 3);
                     // Parts are stored last first: slot 0 holds part 3, slot 2 part 1. Part 1 is
                     // copied over part 2 in slot 1, and the short entry then takes slot 2. The
                     // checksums still match, so only the numbering shows the gap.
                     const std::string first(i.bytes().begin() + at + 64, i.bytes().begin() + at + 96);
                     i.putBytes(at + 32, first);  // parts 3 and 1, then the entry
                     i.putSlot(2, {"ANAMEL~1TXT", 0x20, 2, 5}).setChain({2});
                 },
                 {"file ANAMEL~1.TXT 5 of 5", "end"}},
        WalkCase{"deletedEntryAfterTheLiveOnesWithItsLongName", kTreeAndDeleted,
                 [](ImageBuilder& i) {
                     const int parts = i.putDeletedLongNameSlots(i.rootPosition(), u"Beach day.jpg", "BEACHD~1JPG");
                     // The literal is split because the E and A after \xE5 would be read as more
                     // hex digits. The deletion mark replaced the B, which the long name gives
                     // back.
                     i.putSlot(parts, {"\xE5" "EACHD~1JPG", 0x20, 5, 700});
                     i.putBytes(i.clusterPosition(5), std::string(700, 'b'));
                     i.putSlot(parts + 1, {"LIVE    TXT", 0x20, 2, 4}).setChain({2});
                 },
                 {"file LIVE.TXT 4 of 4", "deleted Beach day.jpg 700 of 700", "end"}},
        WalkCase{"deletedRunStopsAtAClusterInUse", kTreeAndDeleted,
                 [](ImageBuilder& i) {
                     // 1300 bytes need clusters 5, 6 and 7, but only 5 can be taken before the one
                     // in use: 512 bytes. Without a long name, the lost first letter comes out as
                     // "_".
                     i.putSlot(0, {"\xE5HOTO   JPG", 0x20, 5, 1300});
                     i.putBytes(i.clusterPosition(5), std::string(1300, 'p'));
                     i.setChain({6});  // a later file took the second cluster
                 },
                 {"deleted _HOTO.JPG 512 of 1300", "end"}},
        WalkCase{"chainEndsAtItsEndMark", kTree,
                 [](ImageBuilder& i) {
                     i.addFolder("DIR", {10, 11});
                     i.putFile(i.folderSlotPosition(10, 2), "A.TXT", "a", {3});
                     // A slot starting with a zero byte would end the folder here. Filling slots 3
                     // to 15 makes the walk follow the table to cluster 11; the blank names give
                     // no events.
                     for (int slot = 3; slot < 16; ++slot) {
                         i.putSlotAt(i.folderSlotPosition(10, slot), {std::string(11, ' '), 0x20, 0, 0});
                     }
                     i.putFile(i.folderSlotPosition(11, 0), "B.TXT", "b", {4});
                 },
                 {"enter DIR", "file DIR/A.TXT 1 of 1", "file DIR/B.TXT 1 of 1", "leave", "end"},
                 {10, 11}},
        WalkCase{"chainThatLoopsBackIsCutShort", kTree,
                 [](ImageBuilder& i) {
                     i.addFolder("DIR", {10});
                     for (int slot = 2; slot < 16; ++slot) {
                         i.putSlotAt(i.folderSlotPosition(10, slot), {std::string(11, ' '), 0x20, 0, 0});
                     }
                     // Cluster 10 names itself as the next. It is read and kept once, the loss is
                     // reported, and the folder is still left properly.
                     i.setFatEntry(10, 10);
                 },
                 {"enter DIR", "lost " + std::to_string(static_cast<int>(Loss::Kind::folderCutShort)) + " DIR",
                  "leave", "end"},
                 {10}},
        WalkCase{"fileChainCutByALoopHandsOutWhatItReaches", kTree,
                 [](ImageBuilder& i) {
                     i.putSlot(0, {"BIG     BIN", 0x20, 2, 3000}).setChain({2, 3});
                     // The chain runs 2, 3, then back to 2, so two clusters are handed out, 1024
                     // bytes, with no loss event.
                     i.setFatEntry(3, 2);
                 },
                 {"file BIG.BIN 1024 of 3000", "end"}},
        WalkCase{"folderNotEnteredWithoutRecursion", WalkOptions{false, false, false},
                 [](ImageBuilder& i) { i.addFolder("DIR", {10}); },
                 {"pass DIR", "end"}},
        WalkCase{"deletedFolderRunIsKeptAsAFoldersClusters", kTreeAndDeleted,
                 [](ImageBuilder& i) {
                     i.putSlot(0, {"\xE5OLD       ", 0x10, 12, 0});
                     i.putDotEntries(12, 0);
                     // This slot bears no deletion mark; the file counts as deleted because its
                     // folder is.
                     i.putSlotAt(i.folderSlotPosition(12, 2), {"PHOTO   JPG", 0x20, 7, 5});
                     i.resize(i.clusterPosition(13));
                 },
                 {"enter deleted _OLD", "deleted _OLD/PHOTO.JPG 5 of 5", "leave", "end"},
                 {12}}),
    caseLabel);

}  // namespace

// Writes a seed corpus of small FAT12 and exFAT images, valid and damaged, into a folder.
// The smallest geometry a FAT volume may have (512-byte sectors, one sector a
// cluster and a table, one root sector) keeps each seed to a few KiB, where
// the fuzzer works fastest.
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "exfat_builder.h"
#include "image_builder.h"

using namespace testing_support;

namespace {

// Each seed is a file name paired with a function that builds the image. main runs the FAT
// builders and then the exFAT ones, writing each result into the folder under its name. Most FAT
// seeds start from the layout made here, and threeFiles gives the sound volume that the looping
// and cut seeds then damage. Every builder makes its own image, so no seed depends on another.
VolumeLayout tiny()
{
    VolumeLayout layout;
    layout.sectorsPerCluster = 1;
    // Sixteen slots of 32 bytes fill exactly one 512-byte sector.
    layout.maxRootEntries = 16;
    layout.sectorsPerFat = 1;
    return layout;
}

ImageBuilder threeFiles(VolumeLayout layout = tiny())
{
    ImageBuilder image(layout);
    // 1200 bytes need three clusters (512 + 512 + 176), chained out of order as 5, 3, 4. The
    // looping and cut seeds rely on these numbers: pointing entry 4 back at 5 closes a loop.
    image.addFile("A.TXT", "first file").addFile("B.BIN", patternBytes(1200, 1), {5, 3, 4});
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

    // The lambdas declare no return type, so one that ends in a chained call on its local image
    // still returns a copy, not a reference to a dead object.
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
             // The literal is split because E is a hex digit and would otherwise be read as part
             // of the \xE5 escape.
             image.putSlot(2, {"\xE5" "ELETED TXT", 0x20, 3, 10});
             // A long-name slot, attribute 0x0F. The length of 11 is spelled out because the name
             // holds zero bytes, at which a plain literal would end.
             image.putSlot(3, {std::string("\x41" "a\0b\0c\0d\0e\0", 11), 0x0F, 0, 0xFFFFFFFF});
             image.putSlot(4, {".          ", 0x10, 0, 0});
             image.addFile("F.TXT", "file", {4});
             return image;
         }},
        {"hostile-names", [] {
             ImageBuilder image(tiny());
             image.addFile("A.TXT", "a", {2});
             // Names are raw 11-byte fields, eight for the base and three for the extension, so
             // padding must be exact. These slots all share A.TXT's cluster 2 and its single byte.
             image.putSlot(1, {"\x1b[31mRD    ", 0x20, 2, 1}).putSlot(2, {"A\nB     TXT", 0x20, 2, 1});
             image.putSlot(3, {std::string("Q\0Z     TXT", 11), 0x20, 2, 1});
             image.putSlot(4, {"\x05" "IVE    TXT", 0x20, 2, 1});
             image.putSlot(5, {std::string(11, ' '), 0x20, 2, 1}).putSlot(6, {"X/../../PWD", 0x20, 2, 1});
             return image.putSlot(7, {"MAKEFILE   ", 0x20, 2, 1});
         }},
        {"colliding-names", [] {
             ImageBuilder image(tiny());
             image.addFile("AB.TXT", "a", {2}).addFile("AB~2.TXT", "b", {3});
             // Slots 3 and 4 differ only in a control byte, 1 against 2, so a reader that replaces
             // both with the same character gets one name twice.
             image.putSlot(2, {"A B     TXT", 0x20, 2, 1}).putSlot(3, {"A\x01      TXT", 0x20, 3, 1});
             image.putSlot(4, {"A\x02      TXT", 0x20, 3, 1}).putSlot(5, {"\xC2\x9B" "2J    TXT", 0x20, 2, 1});
             return image.putSlot(6, {"        GIT", 0x20, 2, 1});
         }},
        {"deleted-dot-folders", [] {
             // Deleted folders whose slots would restore their names to "..":
             // one in the root, one inside it, one inside a live folder.
             ImageBuilder image(tiny());
             image.addFolder("SUB", {2}).addFile("LIVE.TXT", "live", {3});
             const auto deletedDotDot = [&](std::int64_t at, std::int32_t cluster, std::int32_t parent) {
                 // The short name is passed with its first byte whole, while the slot written next
                 // has 0xE5 there. That slot must directly follow the long-name slots, hence the
                 // step of 32 bytes for each part.
                 const int parts = image.putDeletedLongNameSlots(at, u"..", "..         ");
                 image.putSlotAt(at + 32 * parts, {"\xE5.         ", 0x10, cluster, 0});
                 image.putDotEntries(cluster, parent);
                 // Slots 0 and 1 hold the dot entries. The file's data goes in the next cluster,
                 // so each call takes two: 6 and 7, 8 and 9, 10 and 11.
                 image.putSlotAt(image.folderSlotPosition(cluster, 2), {"LIVE    TXT", 0x20, cluster + 1, 4});
                 image.putBytes(image.clusterPosition(cluster + 1), "dead");
             };
             // SUB and LIVE.TXT hold root slots 0 and 1. The next call uses slot 3 of folder 6,
             // whose slot 2 this call fills, so the order matters to anyone moving slots.
             deletedDotDot(image.rootPosition() + 32 * 2, 6, 0);
             deletedDotDot(image.folderSlotPosition(6, 3), 8, 6);
             deletedDotDot(image.folderSlotPosition(2, 2), 10, 2);
             return image;
         }},
        {"fat16-volume", [] {
             ImageBuilder image(VolumeLayout::fat16(2));
             image.addFile("A.TXT", "sixteen").addFile("B.BIN", patternBytes(1200, 5), {7, 5, 6});
             image.addFolder("DIR", {9});
             image.putFile(image.folderSlotPosition(9, 2), "C.TXT", "inside", {10});
             return image;
         }},
        {"fat32-volume", [] {
             ImageBuilder image(VolumeLayout::fat32(2));
             // A FAT32 root is an ordinary cluster chain, here at cluster 2, so its slots are
             // addressed like any folder's.
             image.putFile(image.folderSlotPosition(2, 0), "A.TXT", "thirty-two", {4});
             image.putSlotAt(image.folderSlotPosition(2, 1), {"DIR        ", 0x10, 6, 0});
             // The parent is given as 0, which is how FAT writes the root in a ".." entry even
             // when the root has a cluster number.
             image.setChain({6}).putDotEntries(6, 0);
             image.putFile(image.folderSlotPosition(6, 2), "B.BIN", patternBytes(1100, 7), {7, 8, 9});
             image.putSlotAt(image.folderSlotPosition(2, 2), {"\xE5" "ELETED TXT", 0x20, 11, 5});
             return image.putBytes(image.clusterPosition(11), "gone!");
         }},
        {"fat32-cleared-high-halves", [] {
             // More than 65,536 clusters, so that a deleted entry whose high
             // half is 0 may have lost it, as Windows deletes: each one's
             // other places lie past the image's end. Larger than the
             // fuzzer's inputs: it is replayed whole, and mutated in its head.
             constexpr std::int32_t kClusters = 70000;
             // A 512-byte sector holds 128 four-byte entries, and numbering starts at 2: 70002 /
             // 128 + 1 gives 547 sectors, room for 70016 entries.
             VolumeLayout layout = VolumeLayout::fat32((kClusters + 2) / 128 + 1);
             layout.fatCount = 1;
             ImageBuilder image(layout.withDataClusters(kClusters));
             image.putSlotAt(image.folderSlotPosition(2, 0), {"\xE5" "HOTO   JPG", 0x20, 10, 700});
             image.putBytes(image.clusterPosition(10), "\xFF\xD8\xFF\xE1" + patternBytes(696, 8));
             image.putSlotAt(image.folderSlotPosition(2, 1), {"\xE5" "CIM       ", 0x10, 20, 0});
             image.putDotEntries(20, 0);
             image.putSlotAt(image.folderSlotPosition(20, 2), {"\xE5" "MG     TXT", 0x20, 21, 9});
             // Cluster 10 with a lost high half could be 65546, which the volume has but an image
             // ending at cluster 24 does not.
             return image.putBytes(image.clusterPosition(21), "cleared!!").resize(image.clusterPosition(24));
         }},
        {"copies-read-back", [] {
             // No free cluster among the files, so a stream's copies let go of
             // what they copy: twins, and a folder in a file's cluster, read it back.
             ImageBuilder image(tiny());
             image.addFile("A.BIN", patternBytes(1200, 3), {2, 3, 4});
             // MID starts in A.BIN's second cluster: 688 bytes of that file remain from there, so
             // its 700 run 12 bytes into the slack.
             image.putSlot(1, {"TWIN    BIN", 0x20, 2, 1200}).putSlot(2, {"MID     BIN", 0x20, 3, 700});
             image.putSlot(3, {"INDIR   BIN", 0x20, 5, 512}).putSlot(4, {"DIR        ", 0x10, 5, 0});
             image.setChain({5}).putDotEntries(5, 0);
             return image.putFile(image.folderSlotPosition(5, 2), "IN.TXT", "inside", {6});
         }},
        {"looping-chain", [] { return threeFiles().setFatEntry(4, 5); }},
        {"cut-short", [] {
             ImageBuilder image = threeFiles();
             // Only 17 bytes of cluster 4 stay. B.BIN's first cluster, 5, lies beyond the cut,
             // while its second, 3, is whole.
             return image.resize(image.clusterPosition(4) + 17);
         }},
        {"full-root", [] {
             ImageBuilder image(tiny());
             // Filling all 16 slots leaves no empty one to mark the end of the root.
             for (int i = 0; i < 16; ++i) {
                 image.addFile("F" + std::to_string(i) + ".TXT", std::string(1, static_cast<char>('a' + i)));
             }
             return image;
         }},
    };
    for (const auto& [name, build] : seeds) {
        build().writeTo(folder / name);
    }
    // exFAT volumes of 512-byte clusters, which every run with options looks for.
    const std::vector<std::pair<std::string, std::function<ExfatBuilder()>>> exfatSeeds{
        {"exfat-card", [] {
             ExfatBuilder card(512, 24);
             card.addSet({u"DCIM", "", 5, true});
             // The second argument is the cluster of the folder that takes the entry, here DCIM's
             // 5. The 700 bytes run over clusters 8 and 9.
             card.addSet({u"IMG_0001.JPG", std::string(700, 'p'), 8}, 5);
             card.addSet({u"Notes \u00E9t\u00E9.txt", "by the sea", 11});
             return card;
         }},
        {"exfat-fragmented-and-half-valid", [] {
             ExfatBuilder card(512, 24);
             card.addSet({u"FRAG.BIN", "", 12, false, false, 1200});
             // exFAT keeps allocation in a bitmap apart from the table, so each chained cluster is
             // marked as well.
             card.setChain({12, 20, 13}).markInUse(12).markInUse(20).markInUse(13);
             // The stream is 1000 bytes long but only its first 300 are valid, matching the
             // content given.
             card.addSet({u"HALF.BIN", std::string(300, 'h'), 22, false, true, 1000, 300});
             return card;
         }},
        {"exfat-deleted", [] {
             ExfatBuilder card(512, 24);
             ExfatSet gone{u"GONE.JPG", std::string(900, 'g'), 12};
             gone.deleted = true;
             card.addSet(gone);
             ExfatSet folder{u"OLD", "", 16, true};
             folder.deleted = true;
             card.addSet(folder);
             // This entry is not itself marked deleted; only the folder holding it, at cluster 16,
             // is.
             card.addSet({u"IN.TXT", "in a deleted folder", 17}, 16);
             return card;
         }},
    };
    for (const auto& [name, build] : exfatSeeds) {
        build().writeTo(folder / name);
    }
    return 0;
}

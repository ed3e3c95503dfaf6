// Writes examples/camera-dump.img: a small camera card dump whose FAT12 volume
// starts behind 32 blocks of other data, with the kinds of entries a real
// card holds (photos, a fragmented one, a deleted one, a label, a long name,
// a folder). Other FAT readers accept it too (mdir -i IMAGE@@16384 ::, and
// fsck.fat on the volume alone). Run it again to recreate the committed
// sample byte for byte.
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "image_builder.h"

using namespace testing_support;

namespace {

// The checksum of the short name that a long-name entry carries at byte 13.
std::uint8_t shortNameChecksum(const std::string& eleven)
{
    std::uint8_t sum = 0;
    for (const char c : eleven) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    }
    return sum;
}

// One long-name entry: 13 UCS-2 characters of the name, in three runs.
std::string longNameSlot(std::uint8_t ordinal, const std::u16string& thirteen, std::uint8_t checksum)
{
    if (thirteen.size() != 13) {
        throw std::invalid_argument("a long-name entry holds 13 characters");
    }
    std::string slot(32, '\0');
    slot[0] = static_cast<char>(ordinal);
    slot[11] = 0x0F;  // the long-name attribute
    slot[13] = static_cast<char>(checksum);
    const std::size_t offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        slot[offsets[i]] = static_cast<char>(thirteen[i] & 0xFF);
        slot[offsets[i] + 1] = static_cast<char>(thirteen[i] >> 8);
    }
    return slot;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_sample_image OUTPUT\n";
        return 2;
    }
    VolumeLayout layout = VolumeLayout::card();
    layout.totalSectors = 167;  // through cluster 9, the last one used: the image ends with the volume
    ImageBuilder image(layout);
    // What a card reader returns ahead of the volume: a partition area of junk.
    image.putBytes(0, patternBytes(32 * 512, 100));
    image.putBytes(layout.bootSectorPosition + 43, "CAMERA CARD");  // the label, as the boot sector keeps it

    image.putSlot(0, {"CAMERA CARD", 0x08, 0, 0});
    image.putSlot(1, {"DCIM       ", 0x10, 2, 0}).setChain({2});
    image.putSlot(2, {"\xE5" "SC00000JPG", 0x20, 3, 5000});  // deleted: its clusters were freed
    // The two long-name entries ahead of the short entry of "Holiday notes.txt".
    const std::string shortEntryName = "HOLIDA~1TXT";
    const std::uint8_t checksum = shortNameChecksum(shortEntryName);
    image.putSlot(3, {std::string(11, 'L'), 0x0F, 0, 0}).putSlot(4, {std::string(11, 'L'), 0x0F, 0, 0});
    const std::u16string lastPart(u".txt\0\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF", 13);  // ends, then padding
    image.putBytes(image.rootPosition() + 3 * 32, longNameSlot(0x42, lastPart, checksum));
    image.putBytes(image.rootPosition() + 4 * 32, longNameSlot(0x01, u"Holiday notes", checksum));

    image.addFile("HOLIDA~1.TXT", "Notes from the trip.\nThe photos are in the other two files.\n", {3});
    image.addFile("DSC00001.JPG", "\xFF\xD8\xFF\xE0" + patternBytes(20000 - 4, 101), {4, 5, 6});
    // Fragmented: written after a file that was later deleted from between.
    image.addFile("DSC00002.JPG", "\xFF\xD8\xFF\xE0" + patternBytes(12000 - 4, 102), {9, 7});
    // When the camera wrote them, in its local time, as FAT keeps it.
    image.stampSlot(1, fatTime(10, 20, 0), fatDate(2026, 7, 14));
    image.stampSlot(5, fatTime(21, 5, 12), fatDate(2026, 7, 15));
    image.stampSlot(6, fatTime(10, 23, 8), fatDate(2026, 7, 14));
    image.stampSlot(7, fatTime(10, 24, 40), fatDate(2026, 7, 14));

    // The folder's own first two slots, "." and "..", as every subdirectory has.
    const std::string dot = std::string(".") + std::string(10, ' ');
    const std::string dotDot = std::string("..") + std::string(9, ' ');
    image.putBytes(image.clusterPosition(2), dot + "\x10").putBytes(image.clusterPosition(2) + 26, "\x02");
    image.putBytes(image.clusterPosition(2) + 32, dotDot + "\x10");
    image.resize(image.clusterPosition(10));
    image.writeTo(argv[1]);
    return 0;
}

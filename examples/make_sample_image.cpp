// Writes examples/camera-dump.img: a small camera card dump whose FAT12 volume
// starts behind 32 blocks of other data, with the kinds of entries a real
// card holds (photos, a fragmented one, a deleted one, a label, a long name,
// a folder). Run it again to recreate the committed sample byte for byte.
#include <iostream>
#include <string>

#include "image_builder.h"

using namespace testing_support;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_sample_image OUTPUT\n";
        return 2;
    }
    ImageBuilder image(VolumeLayout::card());
    // What a card reader returns ahead of the volume: a partition area of junk.
    image.putBytes(0, patternBytes(32 * 512, 100));

    image.putSlot(0, {"CAMERA CARD", 0x08, 0, 0});
    image.putSlot(1, {"DCIM       ", 0x10, 2, 0}).setChain({2});
    image.putSlot(2, {"\xE5" "SC00000JPG", 0x20, 3, 5000});  // deleted: its clusters were freed
    // A long-name entry ahead of its short entry, as "Holiday notes.txt" gets.
    image.putSlot(3, {std::string("\x41H\0o\0l\0i\0d\0", 11), 0x0F, 0, 0xFFFFFFFF});

    image.addFile("HOLIDA~1.TXT", "Notes from the trip.\nThe photos are in the other two files.\n", {3});
    image.addFile("DSC00001.JPG", "\xFF\xD8\xFF\xE0" + patternBytes(20000 - 4, 101), {4, 5, 6});
    // Fragmented: written after a file that was later deleted from between.
    image.addFile("DSC00002.JPG", "\xFF\xD8\xFF\xE0" + patternBytes(12000 - 4, 102), {9, 7});
    image.resize(image.clusterPosition(10));
    image.writeTo(argv[1]);
    return 0;
}

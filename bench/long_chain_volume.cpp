// Writes the benchmark's FAT32 volume of 512-byte clusters whose one file,
// of 4 GiB - 1 bytes, fills a chain of 8,388,608 clusters, and whose root
// holds ten deleted entries of 4 GiB - 1 that start in the free clusters
// after it: what following a chain, and a deleted run, cost when they are
// millions of clusters long. The image is sparse past its table and root.
// Usage: long_chain_volume IMAGE
#include <cstdio>
#include <string>

#include "image_builder.h"

using namespace testing_support;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: long_chain_volume IMAGE\n");
        return 2;
    }
    constexpr std::int32_t kChain = 1 << 23;
    ImageBuilder image = longChainVolume(kChain, 1 << 20, 0xFFFFFFFF);
    for (int i = 0; i < 10; ++i) {
        image.putSlotAt(image.folderSlotPosition(2, 1 + i),
                        {"\xE5" "ONE" + std::to_string(i) + "   BIN", 0x20, 3 + kChain, 0xFFFFFFFFu});
    }
    image.writeSparseTo(argv[1]);
    return 0;
}

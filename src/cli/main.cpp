// gleaner: finds a FAT12 volume inside a raw image and extracts its root directory.
#include "cli/driver.h"

int main(int argc, char** argv)
{
    return runGleaner(argc, argv);
}

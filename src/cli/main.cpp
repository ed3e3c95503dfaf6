// gleaner: finds a FAT12 volume inside a raw image and extracts its root directory.
#include <csignal>

#include "cli/driver.h"

int main(int argc, char** argv)
{
    // A reader of the report that goes away (`| head`) or a file-size limit
    // must not end the run halfway through the files: both become errors of
    // the write concerned (EPIPE, EFBIG), which the run reports and gets past.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Another program that opens an existing output file while the run holds
    // its lease breaks the lease with SIGIO, whose default ends the process;
    // the run sees the break for itself and refuses the file.
    std::signal(SIGIO, SIG_IGN);
    return runGleaner(argc, argv);
}

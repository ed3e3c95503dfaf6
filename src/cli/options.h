// The command line: options before the image, in the usual short and long
// forms, parsed by getopt_long in its POSIX mode.
#pragma once

#include <string>

#include "volume/fat/boot_sector.h"

struct Options {
    bool recursive = false;             // -r: every folder, not just the root
    bool longNames = false;             // -L: the names people gave the files
    bool list = false;                  // -l: say what would be extracted, write nothing
    bool undelete = false;              // -u: deleted entries too
    const char* outputFolder = nullptr;  // -C DIR: where the files go
    FatTypes fatTypes;                  // -F TYPES: the FAT types looked for
    unsigned jobs = 0;                  // -j N: threads that copy files; 0: as the image suits
    const char* image = nullptr;        // the first argument that is not an option
    // Whether any option was given: a run without one is the plain FAT12
    // run, its report as it always was; any option makes it look for every
    // FAT type unless -F says otherwise, and says so in its banner. -j is
    // not one: it changes how fast a run is, not what it finds or says.
    bool anyOption = false;
};

struct CommandLine {
    enum class Asks { run, help, version, badOption };
    Asks asks = Asks::run;
    Options options;
    std::string complaint;  // for badOption: the line for standard error
    std::string warning;    // for run: a line for standard error, or none
};

CommandLine parseCommandLine(int argc, char** argv);

// The text of -h: a short usage, one line per option.
const char* helpText();

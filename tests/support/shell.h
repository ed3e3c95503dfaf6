// Running the real FAT tools (mkfs.fat, mtools) from tests.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

struct ShellResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh, standard input from /dev/null.
ShellResult runShell(const std::string& command);

// The same for a step that must succeed: a failing command throws, with its
// output, so the test fails there instead of going on as another case.
std::string mustRunShell(const std::string& command);

// The path in single quotes, for a shell command line.
std::string shellQuoted(const std::filesystem::path& path);

}  // namespace testing_support

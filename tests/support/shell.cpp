// A small popen wrapper: the real tools' output is part of what a test checks.
#include "shell.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace testing_support {

// Runs shell command lines through popen and gathers their merged output and exit status.
// mustRunShell builds on it and turns a nonzero status into an exception, while shellQuoted
// prepares paths for such lines.
ShellResult runShell(const std::string& command)
{
    // The parentheses make both redirections cover the whole command: for "a; b" the output of a
    // is caught as well.
    const std::string full = "(" + command + ") </dev/null 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed: " + command);
    }
    ShellResult result;
    std::array<char, 4096> chunk;
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.output.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string mustRunShell(const std::string& command)
{
    const ShellResult result = runShell(command);
    if (result.status != 0) {
        throw std::runtime_error("failed (" + std::to_string(result.status) + "): " + command + "\n" + result.output);
    }
    return result.output;
}

std::string shellQuoted(const std::filesystem::path& path)
{
    std::string text = "'";
    for (const char c : path.string()) {
        // No escape works inside single quotes, so a quote closes the string, adds an escaped
        // quote and reopens it: a'b becomes 'a'\''b'.
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

}  // namespace testing_support

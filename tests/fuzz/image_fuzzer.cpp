// Feeds each input to a whole run of gleaner as an image, in a private
// directory, and checks what must hold for any input at all: the run ends
// with a status the tool gives, every file lands in the working directory as
// a regular file, and no file is longer than the entry it came from.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cli/driver.h"
#include "fat12/boot_sector.h"
#include "fat12/directory_entry.h"
#include "fat12/image_state.h"

namespace {

namespace fs = std::filesystem;

fs::path gRoot;
fs::path gWork;
fs::path gImage;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// The largest size any root slot gives each output name: an extracted file
// may never be longer. Found with the reader's own decoding, quietly.
std::map<std::string, std::uint64_t> sizeLimits()
{
    std::map<std::string, std::uint64_t> limits;
    ImageState state;
    state.imageFd = ::open(gImage.c_str(), O_RDONLY | O_CLOEXEC);
    const auto bootSector = findBootSector(state);
    if (bootSector) {
        state.geometry = readVolumeGeometry(*bootSector);
        const VolumeGeometry& g = state.geometry;
        for (std::int64_t at = g.rootPosition; at < g.dataPosition; at += kDirectoryEntryBytes) {
            const auto entry = readDirectoryEntry(state, at);
            if (!entry) {
                break;
            }
            const std::string name = outputFileName(entry->nameBytes).c_str();  // as the file system sees it
            limits[name] = std::max<std::uint64_t>(limits[name], entry->fileSize);
        }
    }
    ::close(state.imageFd);
    return limits;
}

void checkAndEmptyWorkDirectory()
{
    const auto limits = sizeLimits();
    for (const auto& entry : fs::directory_iterator(gWork)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || entry.is_symlink()) {
            fail("not a regular file: " + name);
        }
        const auto limit = limits.find(name);
        if (limit == limits.end()) {
            fail("a file no root slot names: " + name);
        }
        if (entry.file_size() > limit->second) {
            fail("longer than its entry's size: " + name);
        }
    }
    for (const auto& entry : fs::directory_iterator(gRoot)) {
        if (entry.path() != gWork && entry.path() != gImage) {
            fail("written outside the working directory: " + entry.path().string());
        }
    }
    for (const auto& entry : fs::directory_iterator(gWork)) {
        fs::remove(entry.path());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "gleaner-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    gRoot = pattern;
    gWork = gRoot / "work";
    gImage = gRoot / "image.img";
    fs::create_directory(gWork);
    // The tool's report is not what is checked here; libFuzzer speaks on stderr.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
    std::atexit([] { fs::remove_all(gRoot); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Entered only in the process that runs inputs: a -jobs parent keeps its
    // own directory, where it writes the jobs' logs.
    static const bool inWorkDirectory = ::chdir(gWork.c_str()) == 0;
    if (!inWorkDirectory) {
        fail("chdir");
    }
    {
        std::ofstream image(gImage, std::ios::binary | std::ios::trunc);
        image.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string program = "gleaner";
    std::string path = gImage.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    const int status = runGleaner(2, argv);
    if (status != 0 && status != 2 && status != 3) {
        fail("exit status " + std::to_string(status));
    }
    checkAndEmptyWorkDirectory();
    return 0;
}

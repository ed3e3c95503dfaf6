// Feeds each input to a whole run of gleaner as an image, in a private
// directory, and checks what must hold for any input at all: the run ends
// with a status the tool gives, the image is left as it was, every file lands
// in the working directory as a regular file under a name that the report
// printed, no printed name holds a byte that a terminal acts on, and no file
// is longer than the entry it came from.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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
int gReport = -1;  // the run's standard output, kept in a file of its own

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
    const auto search = findBootSector(state);
    if (search.bootSector) {
        state.geometry = readVolumeGeometry(*search.bootSector);
        const VolumeGeometry& g = state.geometry;
        for (std::int64_t at = g.rootPosition; at < g.dataPosition; at += kDirectoryEntryBytes) {
            const SlotRead slot = readDirectoryEntry(state, at);
            if (slot.status != SlotRead::Status::read) {
                break;
            }
            const std::string name = outputFileName(slot.entry.nameBytes);
            limits[name] = std::max<std::uint64_t>(limits[name], slot.entry.fileSize);
        }
    }
    ::close(state.imageFd);
    return limits;
}

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the "Grabbing file" lines of the report, each checked for
// bytes that would act on a terminal.
std::set<std::string> printedNames(const std::string& report)
{
    static const std::string kGrabbing = "Grabbing file ";
    std::set<std::string> names;
    std::size_t at = 0;
    while ((at = report.find(kGrabbing, at)) != std::string::npos) {
        const std::size_t from = at + kGrabbing.size();
        const std::size_t end = report.find('\n', from);
        const std::string name = report.substr(from, end - from);
        for (const char c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                fail("a control byte in a printed name");
            }
        }
        names.insert(name);
        at = end;
    }
    return names;
}

void checkAndEmptyWorkDirectory(const std::set<std::string>& printed)
{
    const auto limits = sizeLimits();
    for (const auto& entry : fs::directory_iterator(gWork)) {
        const std::string name = entry.path().filename().string();
        if (printed.count(name) == 0) {
            fail("a file under a name the report did not print: " + name);
        }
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
        if (entry.path() != gWork && entry.path() != gImage && entry.path() != gRoot / "report") {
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
    // The tool's report goes to a file of its own during a run, and nowhere
    // otherwise; libFuzzer speaks on stderr.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
    gReport = ::open((gRoot / "report").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (gReport < 0) {
        fail("report file");
    }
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

    // Standard output goes to the report file for the run alone.
    const int savedOut = ::dup(STDOUT_FILENO);
    if (::ftruncate(gReport, 0) != 0 || ::lseek(gReport, 0, SEEK_SET) != 0) {
        fail("report file");
    }
    ::dup2(gReport, STDOUT_FILENO);
    const int status = runGleaner(2, argv);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);

    if (status != 0 && status != 2 && status != 3) {
        fail("exit status " + std::to_string(status));
    }
    if (readWhole(gImage) != std::string(reinterpret_cast<const char*>(data), size)) {
        fail("the image changed");
    }
    const std::set<std::string> printed = printedNames(readWhole(gRoot / "report"));
    checkAndEmptyWorkDirectory(printed);
    return 0;
}

// Feeds each input to a whole run of gleaner as an image, in a private
// directory, and checks what must hold for any input at all: the run ends
// with a status the tool gives, the image is left as it was, every file lands
// in the working directory as a regular file under a name that the report
// printed, no two entries write the same file, no printed name holds a byte
// that a terminal acts on, and no file is longer than the entry it came from.
// Each input is then run again through a pipe, which must give the same
// report and the same files as the file did, and once more with -F all -r -L
// (every FAT type), whose
// files and report paths must all stay inside the output folder, no two
// entries writing the same file, and whose run through a pipe must give the
// same report and tree again; and with -r -L -u, whose tree must hold every
// live entry's file as -r -L wrote it. No run may touch anything beside or
// above its output folder, where a canary file waits in each.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <iterator>
#include <map>
#include <optional>
#include <cctype>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "volume/fat/boot_sector.h"
#include "volume/fat/directory_entry.h"
#include "volume/fat/fat_volume.h"

namespace {

namespace fs = std::filesystem;

fs::path gRoot;
fs::path gOuter;  // holds gInner and a canary: a parent of the output folders
fs::path gInner;  // holds the output folders and a canary: their sibling
fs::path gWork;
fs::path gPipeWork;  // where the run through a pipe writes its files
fs::path gTreeWork;  // where the run with -r -L writes its tree
fs::path gUndeleteWork;  // where the run with -r -L -u writes its tree
fs::path gImage;
int gReport = -1;  // the run's standard output, kept in a file of its own

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// The largest size any root slot gives each output name: an extracted file
// may never be longer. Found with the reader's own decoding.
std::map<std::string, std::uint64_t> sizeLimits()
{
    std::map<std::string, std::uint64_t> limits;
    ImageSource source;
    if (source.open(gImage.c_str()) != 0) {
        fail("the image does not open");
    }
    UnwatchedSearch unwatched;
    const auto search = findBootSector(source, unwatched);
    FatVolume state(source);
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
    return limits;
}

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool actsOnATerminal(const std::string& name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

// One entry as the report tells it: its name, the file it went to, and
// whether that file was created.
struct ReportedEntry {
    std::string name;
    std::string file;
    bool created = true;
};

std::vector<ReportedEntry> reportedEntries(const std::string& report)
{
    static const std::string kGrabbing = "Grabbing file ";
    static const std::string kGrabbingDeleted = "Grabbing deleted file ";
    static const std::string kNothingRecovered = "; nothing recovered.";
    static const std::string kNotWritten = "; not written.";
    static const std::string kWrittenAs = "Written as ";
    static const std::string kNotCreated = "Could not create output file: ";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    std::vector<ReportedEntry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool live = lines[i].rfind(kGrabbing, 0) == 0;
        if (live || lines[i].rfind(kGrabbingDeleted, 0) == 0) {
            const std::string name = lines[i].substr(live ? kGrabbing.size() : kGrabbingDeleted.size());
            entries.push_back({name, name, true});
        } else if (!entries.empty() && (lines[i].ends_with(kNothingRecovered) || lines[i].ends_with(kNotWritten))) {
            entries.back().created = false;
        } else if (!entries.empty() && lines[i].rfind(kWrittenAs, 0) == 0) {
            const std::string rest = lines[i].substr(kWrittenAs.size());
            entries.back().file = rest.substr(0, rest.find(": a file of this run already has the name "));
        } else if (!entries.empty() && lines[i].rfind(kNotCreated, 0) == 0) {
            entries.back().created = false;
        }
    }
    for (const ReportedEntry& entry : entries) {
        if (actsOnATerminal(entry.name) || actsOnATerminal(entry.file)) {
            fail("a byte that acts on a terminal in a printed name");
        }
    }
    return entries;
}

const std::string kCanary = "CANARY.TXT";
const std::string kCanaryBytes = "left as it was";

// What a run may never touch: the canaries beside and above the output
// folders, and every other name there. A name that leads out of an output
// folder ("..", say) lands here.
void checkNothingOutside()
{
    const auto onlyThese = [](const fs::path& folder, const std::vector<fs::path>& allowed) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (std::find(allowed.begin(), allowed.end(), entry.path()) == allowed.end()) {
                fail("written outside the output folder: " + entry.path().string());
            }
        }
    };
    onlyThese(gRoot, {gOuter, gImage, gRoot / "report"});
    onlyThese(gOuter, {gInner, gOuter / kCanary});
    onlyThese(gInner, {gWork, gPipeWork, gTreeWork, gUndeleteWork, gInner / kCanary});
    for (const fs::path& canary : {gOuter / kCanary, gInner / kCanary}) {
        if (!fs::is_regular_file(fs::symlink_status(canary)) || readWhole(canary) != kCanaryBytes) {
            fail("a file outside the output folder changed: " + canary.string());
        }
    }
}

void checkWorkDirectory(const std::vector<ReportedEntry>& entries)
{
    const auto limits = sizeLimits();
    std::map<std::string, std::string> entryOfFile;  // file -> the entry's name
    std::size_t created = 0;
    for (const ReportedEntry& entry : entries) {
        if (entry.created) {
            ++created;
            entryOfFile[entry.file] = entry.name;
        }
    }
    if (entryOfFile.size() != created) {
        fail("two entries wrote the same file");
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(gWork)) {
        ++files;
        const std::string name = entry.path().filename().string();
        const auto owner = entryOfFile.find(name);
        if (owner == entryOfFile.end()) {
            fail("a file the report names as no entry's: " + name);
        }
        if (!entry.is_regular_file() || entry.is_symlink()) {
            fail("not a regular file: " + name);
        }
        const auto limit = limits.find(owner->second);
        if (limit == limits.end()) {
            fail("a file no root slot names: " + name);
        }
        if (entry.file_size() > limit->second) {
            fail("longer than its entry's size: " + name);
        }
    }
    if (files != created) {
        fail("a created file is missing");
    }
    checkNothingOutside();
}

// A path of the report that could name something outside the output folder.
bool leavesTheFolder(const std::string& path)
{
    if (path.empty() || path.front() == '/') {
        return true;
    }
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The tree of a run with -r -L: every file one entry's, every name the
// report gave inside the folder, nothing but files and folders in it.
void checkTree(const fs::path& tree, const std::vector<ReportedEntry>& entries, const std::string& report)
{
    std::map<std::string, int> writers;
    for (const ReportedEntry& entry : entries) {
        if (leavesTheFolder(entry.name) || leavesTheFolder(entry.file)) {
            fail("a report path that leaves the output folder: " + entry.file);
        }
        if (entry.created && ++writers[entry.file] > 1) {
            fail("two entries wrote the same file: " + entry.file);
        }
    }
    static const std::string kEntering = "Entering directory ";
    for (std::size_t at = report.find(kEntering); at != std::string::npos; at = report.find(kEntering, at + 1)) {
        const std::size_t start = at + kEntering.size();
        if (leavesTheFolder(report.substr(start, report.find('\n', start) - start))) {
            fail("a folder path that leaves the output folder");
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory())) {
            fail("neither a file nor a folder in the tree: " + entry.path().string());
        }
        if (entry.is_regular_file() && writers.count(fs::relative(entry.path(), tree).string()) == 0) {
            fail("a file of the tree that no entry wrote: " + entry.path().string());
        }
    }
}

// Every entry below a folder: a regular file's path and bytes.
std::map<std::string, std::string> folderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        contents[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? readWhole(entry.path()) : "<other>";
    }
    return contents;
}

void emptyFolder(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
}

// A file as a listing names it: how many of its bytes an extraction would
// write, and whether it is a deleted entry's.
struct ListedFile {
    std::uint64_t size = 0;
    std::uint64_t reachable = 0;
    bool deleted = false;
    // A deleted file of which nothing can be had gets no file.
    bool getsAFile() const { return !deleted || reachable > 0 || size == 0; }
};

// The number that `text` ends with, before `suffix`, after `lead`: the N of
// "  (N of M bytes reachable)".
std::optional<std::uint64_t> countBefore(const std::string& text, const std::string& lead, const std::string& suffix,
                                         std::string& path)
{
    if (!text.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::size_t at = text.rfind(lead);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    path = text.substr(0, at);
    return std::strtoull(text.c_str() + at + lead.size(), nullptr, 10);
}

// The files of a listing, by path: "DATE TIME  SIZE PATH[  (...)]".
std::multimap<std::string, ListedFile> listedFiles(const std::string& report)
{
    constexpr std::size_t kPathColumn = 31;  // after the date, the time and the size column
    std::multimap<std::string, ListedFile> files;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        const bool dated = line.size() > kPathColumn && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-') &&
                           line[19] == ' ' && line[30] == ' ';
        const std::string column = dated ? line.substr(20, 10) : "";
        if (!dated || column.find_first_not_of(' ') == std::string::npos ||
            column.find_first_not_of(" 0123456789") != std::string::npos) {
            continue;  // not a file's line: a folder's, a warning, the report's other lines
        }
        ListedFile file;
        file.size = std::strtoull(column.c_str(), nullptr, 10);
        std::string path = line.substr(kPathColumn);
        const std::string rest = path;
        if (const auto n = countBefore(rest, "  (deleted, ", " bytes recoverable)", path)) {
            file.deleted = true;
            file.reachable = *n;
        } else if (rest.ends_with("  (deleted)")) {
            file.deleted = true;
            file.reachable = file.size;
            path = rest.substr(0, rest.size() - 11);
        } else if (const auto m = countBefore(rest, "  (", " bytes reachable)", path)) {
            file.reachable = *m;
        } else {
            path = rest;
            file.reachable = file.size;
        }
        files.emplace(path, file);
    }
    return files;
}

// The listing and the extraction read one walk: every file written is
// listed with the count it holds, and, where no file or folder failed to
// be made, every listed file that gets one was written.
void checkListingAgrees(const std::string& listing, const fs::path& tree, const std::string& extraction,
                        const char* what)
{
    const auto listed = listedFiles(listing);
    std::map<std::string, std::uint64_t> written;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file()) {
            written[fs::relative(entry.path(), tree).string()] = entry.file_size();
        }
    }
    for (const auto& file : written) {
        const auto [first, last] = listed.equal_range(file.first);
        const auto holdsIt = [&](const auto& l) { return l.second.getsAFile() && l.second.reachable == file.second; };
        if (std::none_of(first, last, holdsIt)) {
            fail(std::string("a file the listing does not name with its size, ") + what + ": " + file.first);
        }
    }
    if (extraction.find("Could not create") != std::string::npos) {
        return;
    }
    for (const auto& [path, file] : listed) {
        if (file.getsAFile() && written.count(path) == 0) {
            fail(std::string("a listed file the extraction did not write, ") + what + ": " + path);
        }
    }
}

// One whole run with `arguments` in `work`: its status and its report.
std::pair<int, std::string> runIn(const fs::path& work, std::vector<std::string> arguments)
{
    if (::chdir(work.c_str()) != 0) {
        fail("chdir");
    }
    if (::ftruncate(gReport, 0) != 0 || ::lseek(gReport, 0, SEEK_SET) != 0) {
        fail("report file");
    }
    arguments.insert(arguments.begin(), "gleaner");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // What the run says on standard error, caught: an input this small never
    // makes a stream need a byte that it passed without keeping.
    std::ostringstream said;
    std::streambuf* const standardError = std::cerr.rdbuf(said.rdbuf());
    const int status = runGleaner(static_cast<int>(arguments.size()), argv.data(), gReport);
    std::cerr.rdbuf(standardError);
    if (said.str().find("of the stream was needed after it had passed") != std::string::npos) {
        fail(said.str());
    }
    return {status, readWhole(gRoot / "report")};
}

// The same input fed through a pipe, by a thread that stops where the run
// stops reading.
std::pair<int, std::string> runThroughAPipe(const std::uint8_t* data, std::size_t size,
                                            std::vector<std::string> options = {})
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    std::thread writer([&] {
        for (std::size_t done = 0; done < size;) {
            const ssize_t put = ::write(ends[1], data + done, size - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    options.push_back("/dev/fd/" + std::to_string(ends[0]));
    const auto run = runIn(gPipeWork, options);
    ::close(ends[0]);  // a writer still blocked on the run's reader now gets EPIPE
    writer.join();
    return run;
}

// The run with `options` and -l, from the file and through a pipe: the two
// listings are one, and the listing agrees with the extraction into `tree`.
void compareListing(std::vector<std::string> options, const fs::path& tree, const std::string& extraction,
                    const std::uint8_t* data, std::size_t size)
{
    options.push_back("-l");
    std::vector<std::string> arguments = options;
    arguments.push_back(gImage.string());
    const auto [status, listing] = runIn(gPipeWork, arguments);
    const auto [pipeStatus, pipeListing] = runThroughAPipe(data, size, options);
    if (pipeStatus != status || pipeListing != listing) {
        fail("a listing through a pipe differs from the file's");
    }
    checkListingAgrees(listing, tree, extraction, options.size() > 5 ? "with -u" : "without -u");
    if (!fs::is_empty(gPipeWork)) {
        fail("a listing wrote something");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzer's own folder lies in the TMPDIR it was started with; the
    // jobs it starts inherit the one below, which no folder has, and find
    // that one under a name of their own.
    constexpr const char* kStartedIn = "GLEANER_FUZZ_TMPDIR";
    if (::getenv(kStartedIn) == nullptr) {
        ::setenv(kStartedIn, fs::temp_directory_path().c_str(), 1);
    }
    std::string pattern = (fs::path(::getenv(kStartedIn)) / "gleaner-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    gRoot = pattern;
    gOuter = gRoot / "outer";
    gInner = gOuter / "inner";
    gWork = gInner / "work";
    gPipeWork = gInner / "pipe-work";
    gTreeWork = gInner / "tree-work";
    gUndeleteWork = gInner / "undelete-work";
    gImage = gRoot / "image.img";
    // A stream needs nothing of TMPDIR: one that cannot be used shows it.
    ::setenv("TMPDIR", (gRoot / "no-tmpdir").c_str(), 1);
    for (const fs::path& folder : {gOuter, gInner, gWork, gPipeWork, gTreeWork, gUndeleteWork}) {
        fs::create_directory(folder);
    }
    for (const fs::path& canary : {gOuter / kCanary, gInner / kCanary}) {
        std::ofstream(canary, std::ios::binary) << kCanaryBytes;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The tool's report goes to a file of its own; libFuzzer speaks on stderr.
    gReport = ::open((gRoot / "report").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (gReport < 0) {
        fail("report file");
    }
    std::atexit([] { fs::remove_all(gRoot); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream image(gImage, std::ios::binary | std::ios::trunc);
        image.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto [status, report] = runIn(gWork, {gImage.string()});

    if (status != 0 && status != 2 && status != 3) {
        fail("exit status " + std::to_string(status));
    }
    if (readWhole(gImage) != std::string(reinterpret_cast<const char*>(data), size)) {
        fail("the image changed");
    }
    checkWorkDirectory(reportedEntries(report));

    const auto [pipeStatus, pipeReport] = runThroughAPipe(data, size);
    if (pipeStatus != status || pipeReport != report) {
        fail("the run through a pipe reported otherwise than the file run");
    }
    if (folderContents(gPipeWork) != folderContents(gWork)) {
        fail("the run through a pipe wrote other files than the file run");
    }
    emptyFolder(gWork);
    emptyFolder(gPipeWork);

    const auto [treeStatus, treeReport] = runIn(gTreeWork, {"-F", "all", "-r", "-L", gImage.string()});
    if (treeStatus != 0 && treeStatus != 2 && treeStatus != 3) {
        fail("exit status with -r -L " + std::to_string(treeStatus));
    }
    checkTree(gTreeWork, reportedEntries(treeReport), treeReport);
    const auto [pipeTreeStatus, pipeTreeReport] = runThroughAPipe(data, size, {"-F", "all", "-r", "-L"});
    if (pipeTreeStatus != treeStatus || pipeTreeReport != treeReport) {
        fail("the run with -r -L through a pipe reported otherwise than the file run");
    }
    if (folderContents(gPipeWork) != folderContents(gTreeWork)) {
        fail("the run with -r -L through a pipe wrote another tree than the file run");
    }
    emptyFolder(gPipeWork);
    compareListing({"-F", "all", "-r", "-L"}, gTreeWork, treeReport, data, size);
    // With -u the deleted entries come after the live ones: no file of a live
    // entry is ever replaced by a deleted one's.
    const auto [undeleteStatus, undeleteReport] = runIn(gUndeleteWork, {"-F", "all", "-r", "-L", "-u", gImage.string()});
    if (undeleteStatus != 0 && undeleteStatus != 2 && undeleteStatus != 3) {
        fail("exit status with -r -L -u " + std::to_string(undeleteStatus));
    }
    checkNothingOutside();
    checkTree(gUndeleteWork, reportedEntries(undeleteReport), undeleteReport);
    compareListing({"-F", "all", "-r", "-L", "-u"}, gUndeleteWork, undeleteReport, data, size);
    const auto [pipeUndeleteStatus, pipeUndeleteReport] = runThroughAPipe(data, size, {"-F", "all", "-r", "-L", "-u"});
    if (pipeUndeleteStatus != undeleteStatus || pipeUndeleteReport != undeleteReport) {
        fail("the run with -r -L -u through a pipe reported otherwise than the file run");
    }
    if (folderContents(gPipeWork) != folderContents(gUndeleteWork)) {
        fail("the run with -r -L -u through a pipe wrote another tree than the file run");
    }
    const auto withDeleted = folderContents(gUndeleteWork);
    for (const auto& [path, content] : folderContents(gTreeWork)) {
        const auto same = withDeleted.find(path);
        if (same == withDeleted.end() || same->second != content) {
            fail("a live entry's file changed with -u: " + path);
        }
    }
    for (const fs::path& folder : {gTreeWork, gPipeWork, gUndeleteWork}) {
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
    return 0;
}

// Files copied on several threads: the report, the files and their dates
// are those of a run on one thread, an interrupted run names every file it
// left short, and a full disk costs each file its own line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "labelled_case.h"
#include "run_gleaner.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A card of many files of every size around a cluster's, in the root and
// in folders two deep, with dates on each; one file in pieces across the
// others, twins, two files the image cuts short, deleted files whole and
// cut, and a name the output folder holds a folder of already.
ImageBuilder busyCard()
{
    ImageBuilder image(VolumeLayout::card());
    const std::int64_t cluster = image.bytesPerCluster();
    const std::size_t sizes[] = {0, 1, 511, 8191, 8192, 8193, 30000, 70001};
    int slot = 0;
    for (int i = 0; i < 24; ++i, ++slot) {
        const std::size_t size = sizes[i % 8];
        image.addFile("F" + std::to_string(i) + ".BIN", patternBytes(size, static_cast<unsigned>(i)));
        image.stampSlot(slot, fatTime(i % 24, i, 2 * i), fatDate(2001 + i, 1 + i % 12, 1 + i));
    }
    // Clusters 200 on: the folders and their files, by hand.
    image.addFile("PIECES.BIN", patternBytes(5 * 8192, 77), {200, 230, 201, 260, 202});
    image.stampSlot(slot++, fatTime(9, 9, 9), fatDate(2010, 10, 10));
    image.addFile("BLOCKED.TXT", "cannot be made", {203});
    ++slot;
    image.addFolder("DIR1", {204});
    image.stampSlot(slot++, fatTime(8, 0, 0), fatDate(2005, 5, 5));
    std::int32_t next = 300;
    for (int i = 0; i < 40; ++i) {
        const std::size_t size = sizes[(i + 3) % 8];
        std::vector<std::int32_t> clusters;
        for (std::int64_t c = 0; c < std::max<std::int64_t>(1, (static_cast<std::int64_t>(size) + cluster - 1) / cluster); ++c) {
            clusters.push_back(next++);
        }
        const std::string name = i == 7 ? "TWIN.TXT" : i == 8 ? "TWIN.TXT" : "G" + std::to_string(i) + ".JPG";
        image.putFile(image.folderSlotPosition(204, 2 + i), name, patternBytes(size, 100 + i), clusters);
    }
    image.putSlotAt(image.folderSlotPosition(204, 42), {shortName("SUB"), 0x10, 205, 0, fatTime(7, 0, 0),
                                                        fatDate(2006, 6, 6)});
    image.setChain({205});
    image.putDotEntries(205, 204);
    for (int i = 0; i < 10; ++i) {
        image.putFile(image.folderSlotPosition(205, 2 + i), "H" + std::to_string(i) + ".TXT",
                      patternBytes(9000 + i, 200 + i), {next, next + 1});
        next += 2;
    }
    // Deleted: one whole in free clusters, one that runs into a cluster in use.
    image.putBytes(image.clusterPosition(900), patternBytes(3 * 8192, 250));
    image.putSlot(slot++, {"\xE5" "ELETED BIN", 0x20, 900, 3 * 8192, fatTime(6, 0, 0), fatDate(2003, 3, 3)});
    image.putSlot(slot++, {"\xE5" "UTSHORTBIN", 0x20, 203 - 1, 3 * 8192, 0, 0});
    // Sizes the chain falls short of, and a chain that runs past the image.
    image.putSlot(slot++, {shortName("LIAR.BIN"), 0x20, 206, 100000, 0, 0});
    image.setChain({206});
    image.putSlot(slot++, {shortName("CUT.BIN"), 0x20, 990, 3 * 8192, 0, 0});
    image.setChain({990, 991, 992});
    return image.resize(image.clusterPosition(991));
}

// Every entry below `directory`, files and folders, with the last-write
// time its entry gave it, in nanoseconds; those that took the time of the
// run are left out, as two runs never share it.
std::map<std::string, std::int64_t> writeTimes(const fs::path& directory)
{
    const std::int64_t today = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() - 86400;
    std::map<std::string, std::int64_t> times;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && info.st_mtim.tv_sec < today) {
            times[fs::relative(entry.path(), directory).string()] =
                info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
        }
    }
    return times;
}

struct ThreadsCase : Labelled {
    std::vector<std::string> options;
};

class CopyThreads : public ::testing::TestWithParam<ThreadsCase> {};

struct ThreadsRun {
    RunResult result;
    Files tree;
    std::map<std::string, std::int64_t> dates;
};

ThreadsRun runOn(const ImageBuilder& image, std::vector<std::string> options, const std::string& jobs)
{
    Sandbox sandbox;
    image.writeTo(sandbox.imagePath());
    const auto folder = std::find(options.begin(), options.end(), "-C");
    const fs::path output = sandbox.workDir() / (folder != options.end() ? *(folder + 1) : ".");
    fs::create_directories(output / "BLOCKED.TXT");
    options.insert(options.begin(), {"-j", jobs});
    options.push_back(sandbox.imagePath().string());
    ThreadsRun run{sandbox.runWithArguments(options), directoryTree(sandbox.workDir()), {}};
    run.dates = writeTimes(sandbox.workDir());
    return run;
}

TEST_P(CopyThreads, SayWriteAndDateWhatOneThreadDoes)
{
    const ImageBuilder image = busyCard();
    const ThreadsRun one = runOn(image, GetParam().options, "1");
    const ThreadsRun eight = runOn(image, GetParam().options, "8");

    EXPECT_EQ(eight.result.out, one.result.out);
    EXPECT_EQ(eight.result.err, one.result.err);
    EXPECT_EQ(eight.result.exitStatus, one.result.exitStatus);
    EXPECT_EQ(eight.tree, one.tree);
    EXPECT_EQ(eight.dates, one.dates);
    // The card's damage is in the report: the table is not idle.
    EXPECT_NE(one.result.out.find("Could not create output file"), std::string::npos) << one.result.out;
    EXPECT_NE(one.result.out.find("Warning: only"), std::string::npos) << one.result.out;
    EXPECT_GT(one.tree.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(, CopyThreads,
                         ::testing::Values(ThreadsCase{"plain", {}}, ThreadsCase{"everyFolder", {"-r"}},
                                           ThreadsCase{"deletedToo", {"-r", "-u", "-L"}},
                                           ThreadsCase{"intoAFolder", {"-r", "-C", "out/deep"}}),
                         caseLabel);

// Under a low limit on descriptors, files waiting for a thread hold no more
// of them than the walk can spare: every file is made, as on one thread.
// Each read of the image waits a little, so that files pile up behind the
// copies.
TEST(CopyThreadsUnderADescriptorLimit, MakeEveryFile)
{
    ImageBuilder image(VolumeLayout::card());
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        image.addFile("M" + std::to_string(i) + ".JPG", patternBytes(80 * 1024, static_cast<unsigned>(i)));
    }
    const auto lowLimit = [] {
        const rlimit limit{32, 32};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
    ReadFaults faults;
    faults.slow = {{image.dataPosition(), image.clusterPosition(2 + kFiles * 10)}};
    faults.slowMilliseconds = 5;
    faults.noKernelCopy = true;
    const auto runWith = [&](const char* jobs) {
        Sandbox sandbox;
        image.writeTo(sandbox.imagePath());
        const std::string path = sandbox.imagePath().string();
        return sandbox.runWithArguments({"-j", jobs, path}, lowLimit, readFaultsEnvironment(faults, path));
    };

    const RunResult byOne = runWith("1");
    const RunResult byEight = runWith("8");

    EXPECT_EQ(byOne.exitStatus, 0) << byOne.out;
    EXPECT_EQ(byEight.out, byOne.out);
    EXPECT_EQ(byEight.exitStatus, 0);
    EXPECT_EQ(byEight.files, byOne.files);
    EXPECT_EQ(byEight.files.size(), static_cast<std::size_t>(kFiles));
}

// The run started by hand, on the image as a file, so that the test can
// signal it while its threads copy.
pid_t startRun(const Sandbox& sandbox, const std::vector<std::string>& arguments, const fs::path& report,
               const ReadFaults& faults)
{
    const std::string image = sandbox.imagePath().string();
    const Environment environment = readFaultsEnvironment(faults, image);
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::chdir(sandbox.workDir().c_str()) != 0) {
        ::_exit(127);
    }
    ::dup2(out, STDOUT_FILENO);
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(gleanerBinary())};
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(gleanerBinary(), argv.data());
    ::_exit(127);
}

// Twelve files of 128 KiB whose every read waits: eight threads are each
// inside one when Ctrl-C comes, and four more files wait their turn.
TEST(CopyThreadsInterrupted, NameEveryFileLeftShortInWalkOrder)
{
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::card());
    constexpr int kFiles = 12;
    const std::size_t size = 128 * 1024;  // more than a copy done in the walk's own thread
    for (int i = 0; i < kFiles; ++i) {
        image.addFile("P" + std::to_string(i) + ".JPG", patternBytes(size, static_cast<unsigned>(i)));
        image.stampSlot(i, fatTime(10, 0, 0), fatDate(2001, 1, 1));
    }
    image.writeTo(sandbox.imagePath());
    ReadFaults faults;
    faults.slow = {{image.dataPosition(), image.clusterPosition(2 + kFiles * 16)}};
    faults.slowMilliseconds = 150;
    faults.noKernelCopy = true;  // reads of 16 KiB, each one slow
    const fs::path report = sandbox.workDir().parent_path() / "threads.out";

    const pid_t child = startRun(sandbox, {"-j", "8", sandbox.imagePath().string()}, report, faults);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool allMade = false;
    while (!allMade && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        allMade = fs::exists(sandbox.workDir() / ("P" + std::to_string(kFiles - 1) + ".JPG"));
    }
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(allMade) << "the run never made its last file: " << readFile(report);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    std::string expected;
    int started = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "P" + std::to_string(i) + ".JPG";
        const std::string held = readFile(sandbox.workDir() / name);
        EXPECT_TRUE(held.size() < size && patternBytes(size, static_cast<unsigned>(i)).starts_with(held)) << name;
        started += held.empty() ? 0 : 1;
        expected += grabbed(name, size) + "Interrupted: " + name + " holds " + std::to_string(held.size()) +
                    " of " + std::to_string(size) + " bytes.\n";
        struct stat info {};
        ASSERT_EQ(::stat((sandbox.workDir() / name).c_str(), &info), 0);
        EXPECT_GT(info.st_mtime, 1577836800) << name << " carries the entry's date of 2001";  // 2020-01-01
    }
    EXPECT_TRUE(readFile(report).ends_with(expected)) << readFile(report);
    EXPECT_GE(started, 2) << "the copies did not run side by side";
}

// A tmpfs of 1 MiB, where this process may mount one (it needs root).
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& path) : path_(path)
    {
        fs::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
        why_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_) {
            ::umount(path_.c_str());
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

// Twenty files of 120 KiB onto 1 MiB: the disk fills while eight threads
// write, and each file that does not fit says so after its own lines.
TEST(CopyThreadsOnAFullDisk, LoseEachFileOnItsOwn)
{
    Sandbox sandbox;
    const fs::path disk = sandbox.workDir() / "disk";
    const SmallDisk small(disk);
    if (!small.mounted()) {
        GTEST_SKIP() << "needs a tmpfs of its own, which cannot be mounted here: " << small.why();
    }
    ImageBuilder image(VolumeLayout::card());
    constexpr int kFiles = 20;
    const std::size_t size = 120 * 1024;
    for (int i = 0; i < kFiles; ++i) {
        image.addFile("V" + std::to_string(i) + ".MOV", patternBytes(size, static_cast<unsigned>(i)));
    }
    image.writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-j", "8", "-C", "disk", sandbox.imagePath().string()});

    EXPECT_EQ(run.exitStatus, 3);
    std::string expected;
    int lost = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "V" + std::to_string(i) + ".MOV";
        const std::string held = readFile(disk / name);
        const std::string whole = patternBytes(size, static_cast<unsigned>(i));
        expected += grabbed(name, size);
        if (held != whole) {
            expected += "Could not write output file: No space left on device\n";
            ++lost;
        }
        EXPECT_TRUE(whole.starts_with(held)) << name;
    }
    EXPECT_EQ(run.walkOutput(), expected + kEndLine);
    EXPECT_GT(lost, 0);
    EXPECT_LT(lost, kFiles);
}

}  // namespace

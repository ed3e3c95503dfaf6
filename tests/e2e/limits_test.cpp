// Signals and limits that would end a run halfway through its files, and
// sources that are neither files nor block devices: each run ends with a
// status of the tool's own and says what it lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "run_gleaner.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

ImageBuilder twoHundredFiles()
{
    ImageBuilder image;
    for (int i = 0; i < 200; ++i) {
        image.addFile("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
    }
    return image;
}

// `gleaner card.img | head -1`, made certain: the reader is gone before the
// first line is written.
TEST(Limits, AReportNobodyReadsStillExtractsEveryFile)
{
    Sandbox sandbox;
    twoHundredFiles().writeTo(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [] {
        int ends[2];
        if (::pipe(ends) == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            ::close(ends[0]);
            ::close(ends[1]);
        }
        ::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    });

    EXPECT_EQ(run.err, "gleaner: could not write the report: Broken pipe\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.files.size(), 200u);
    EXPECT_EQ(run.files.at("F199.TXT"), "file 199");
}

// A parent that left a shared pipe non-blocking: the report waits for its
// reader rather than dropping what does not fit.
TEST(Limits, ANonBlockingStandardOutputLosesNoLine)
{
    Sandbox sandbox;
    twoHundredFiles().writeTo(sandbox.imagePath());
    const RunResult plain = sandbox.runWithArguments({sandbox.imagePath().string()});
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::string report;
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);  // the pipe fills, and a write would block
        char chunk[512];
        for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
            report.append(chunk, static_cast<std::size_t>(got));
        }
    });

    const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()},
                                                   [&] { ::dup2(ends[1], STDOUT_FILENO); });
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(report, plain.out);
}

// A volume near the end of a 40 MiB image, so that the search wants several
// readers (on a machine of more than one core), under address-space limits
// that rise in steps of 64 KiB from where the loader cannot start to where
// the run ends cleanly: at each one the run either recovers everything or
// says it ran out of memory, and never dies by a signal.
TEST(Limits, RunningOutOfMemoryEndsWithAStatusNotASignal)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits";
#endif
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::cardAt(40 << 20);
    ImageBuilder image(layout);
    image.addFile("A.TXT", "first").addFile("B.BIN", patternBytes(30000, 5));
    image.writeTo(sandbox.imagePath());

    int startedRuns = 0;
    int cleanRuns = 0;
    for (rlim_t kib = 2048; kib <= 32768 && cleanRuns < 16; kib += 64) {
        fs::remove_all(sandbox.workDir());
        fs::create_directory(sandbox.workDir());
        const RunResult run = sandbox.runWithArguments({sandbox.imagePath().string()}, [kib] {
            const rlimit limit{kib * 1024, kib * 1024};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        SCOPED_TRACE(std::to_string(kib) + " KiB: " + run.err);
        if (run.exitStatus == 127 && run.out.empty()) {
            EXPECT_EQ(startedRuns, 0) << "the loader failed under a limit above one it started under";
            continue;  // the loader itself could not map the libraries
        }
        ++startedRuns;
        EXPECT_TRUE(run.exitStatus == 0 || (run.exitStatus == 3 && run.err == "gleaner: out of memory\n"));
        if (run.exitStatus == 0) {
            ++cleanRuns;
            EXPECT_EQ(run.files.at("B.BIN"), patternBytes(30000, 5));
        }
    }
    EXPECT_GT(startedRuns, 0) << "no limit let the run start: the test tried nothing";
    EXPECT_GT(cleanRuns, 0) << "no limit let the run finish";
}

// A run that is killed while it writes a file leaves a report whose last
// lines name that file: on one thread, the report is out before each file
// is made. (On several, a file's lines wait for the copies before it.)
TEST(Limits, AKilledRunsReportNamesTheFileItWasWriting)
{
    Sandbox sandbox;
    ImageBuilder image;
    image.addFile("A.TXT", "first").addFile("B.BIN", patternBytes(3000, 6)).addFile("C.TXT", "third");
    image.writeTo(sandbox.imagePath());
    const std::int64_t slowFrom = image.clusterPosition(3);
    const std::string path = sandbox.imagePath().string();
    const fs::path stdoutPath = sandbox.workDir().parent_path() / "killed.out";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::chdir(sandbox.workDir().c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(out, STDOUT_FILENO);
        ReadFaults faults;
        faults.slow = {{slowFrom, slowFrom + 3000}};
        faults.slowMilliseconds = 10000;  // the kill comes long before B's copy could end
        preloadReadFaults(faults, path);
        ::execl(gleanerBinary(), gleanerBinary(), "-j", "1", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(sandbox.workDir() / "B.BIN") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(readFile(stdoutPath).ends_with(grabbed("A.TXT", 5) + grabbed("B.BIN", 3000)))
        << readFile(stdoutPath);
}

// A run that reads the pipe a test feeds, started by hand so that the test
// can signal it: Ctrl-C and kill as a user sends them.
struct FedRun {
    pid_t pid = -1;
    int feed = -1;
    fs::path report;
};

FedRun startFedRun(const Sandbox& sandbox)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    const fs::path report = sandbox.workDir().parent_path() / "fed.out";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::chdir(sandbox.workDir().c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(ends[0], STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::execl(gleanerBinary(), gleanerBinary(), "/dev/stdin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    return {child, ends[1], report};
}

void feed(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Whether the condition came true within 10 s. A test asserts it: the
// state it waits for is the one its signal is to meet.
template <typename Condition>
bool waitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int signalledAfterAWhile(const FedRun& run, int signal)
{
    std::this_thread::sleep_for(100ms);  // the run is waiting on the pipe by now
    ::kill(run.pid, signal);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ::close(run.feed);
    return status;
}

TEST(Interrupted, DuringTheSearchTheRunSaysSoAndEndsByTheSignal)
{
    ::signal(SIGPIPE, SIG_IGN);
    Sandbox sandbox;
    const FedRun run = startFedRun(sandbox);
    ASSERT_GT(run.pid, 0);
    feed(run.feed, std::string(256 * 1024, 'x'));
    EXPECT_TRUE(waitUntil([&] { return readFile(run.report).ends_with("filesystem..."); }))
        << "the search never began: " << readFile(run.report);

    const int status = signalledAfterAWhile(run, SIGINT);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(readFile(run.report), kBanner + "Searching for start of FAT12 filesystem...\nInterrupted.\n");
}

TEST(Interrupted, DuringAFileTheReportSaysHowMuchItHoldsAndItKeepsNoDate)
{
    ::signal(SIGPIPE, SIG_IGN);
    Sandbox sandbox;
    ImageBuilder image(VolumeLayout::card());
    const std::string huge = patternBytes(1 << 20, 9);
    image.addFile("HUGE.BIN", huge).addFile("AFTER.TXT", "never reached");
    image.stampSlot(0, fatTime(10, 0, 0), fatDate(2001, 1, 1));
    const std::string bytes(image.bytes().begin(), image.bytes().end());
    const fs::path partial = sandbox.workDir() / "HUGE.BIN";
    const FedRun run = startFedRun(sandbox);
    ASSERT_GT(run.pid, 0);
    feed(run.feed, std::string_view(bytes).substr(0, static_cast<std::size_t>(image.dataPosition()) + 600 * 1024));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(partial) && fs::file_size(partial) >= 256 * 1024; }))
        << "HUGE.BIN never held 256 KiB: " << readFile(run.report);

    const int status = signalledAfterAWhile(run, SIGTERM);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string held = readFile(partial);
    EXPECT_TRUE(readFile(run.report).ends_with(grabbed("HUGE.BIN", huge.size()) + "Interrupted: HUGE.BIN holds " +
                                               std::to_string(held.size()) + " of 1048576 bytes.\n"))
        << readFile(run.report);
    EXPECT_GE(held.size(), 256U * 1024) << "the signal came before the file had its first bytes";
    EXPECT_TRUE(held.size() < huge.size() && huge.starts_with(held));
    struct stat info {};
    ASSERT_EQ(::stat(partial.c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1577836800) << "the partial file carries the entry's date of 2001";  // 2020-01-01
    EXPECT_FALSE(fs::exists(sandbox.workDir() / "AFTER.TXT"));
}

// Character devices accept lseek and ignore it: they are read forward.
TEST(Limits, AnEmptyDeviceEndsAtOnceWithNotFound)
{
    Sandbox sandbox;
    const std::string notFound = kBanner + "Searching for start of FAT12 filesystem...not found.\n\n"
                                           "No FAT12 boot sector was found on any 512-byte boundary of the image.\n";
    // Standard input is /dev/null in every run of the sandbox.
    for (const char* device : {"/dev/null", "/dev/stdin"}) {
        const RunResult run = sandbox.runWithArguments({device});
        EXPECT_EQ(run.out, notFound) << device;
        EXPECT_EQ(run.exitStatus, 2) << device;
    }
}

TEST(Limits, AnEndlessDeviceIsSearchedInMemoryThatDoesNotGrow)
{
    Sandbox sandbox;
    const std::string limit =
#if defined(__SANITIZE_ADDRESS__)
        "";
#else
        "ulimit -v 100000; ";
#endif
    // timeout's 124: still searching after the time, neither ended nor killed by a limit.
    const RunResult run = sandbox.runScript(limit + "timeout 1 \"$GLEANER\" /dev/zero > /dev/null; echo $?");

    EXPECT_EQ(run.out, "124\n");
}

}  // namespace

namespace {

// A live file of 4 GiB - 1 in one chain of 8.4 million 512-byte clusters,
// and after it a deleted file of 1 GiB in free clusters.
void writeLongChains(const fs::path& path)
{
    constexpr std::int32_t kChain = 1 << 23;            // 4 GiB
    constexpr std::int32_t kDeletedClusters = 1 << 21;  // 1 GiB
    ImageBuilder image = longChainVolume(kChain, kDeletedClusters, 0xFFFFFFFF);
    image.putSlotAt(image.folderSlotPosition(2, 1),
                    {"\xE5" "ONE    BIN", 0x20, 3 + kChain, std::uint32_t{kDeletedClusters} * 512});
    image.writeSparseTo(path);
}

}  // namespace

// Following a chain of millions of clusters costs a bit a cluster of the
// volume to know where it has been, not a hash set's 45 bytes a cluster:
// under an address-space limit far below what those would take (394 MB
// for this chain; its table is 42 MB), the listing sees both files whole.
TEST(Limits, AChainOfMillionsOfClustersFitsASmallAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits";
#endif
    Sandbox sandbox;
    writeLongChains(sandbox.imagePath());

    const RunResult run = sandbox.runWithArguments({"-F", "32", "-l", "-u", sandbox.imagePath().string()}, [] {
        const rlimit limit{rlim_t{200} << 20, rlim_t{200} << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.walkOutput(), "---------- --:--:-- 4294967295 LIVE.BIN\n"
                                "---------- --:--:-- 1073741824 _ONE.BIN  (deleted)\n" + kEndLine);
    EXPECT_EQ(run.exitStatus, 0);
}

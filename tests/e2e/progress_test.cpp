// A search that takes a while shows its progress on standard error when that
// is a terminal, erases it at the end, and changes nothing a script sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "run_gleaner.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Feeds `junk` into the FIFO slowly, then `volume`, so that the search runs
// for well over a second.
void trickle(const std::string& fifo, const std::string& junk, const std::vector<std::uint8_t>& volume)
{
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < junk.size(); at += kPiece) {
        const std::string piece = junk.substr(at, kPiece);
        if (::write(fd, piece.data(), piece.size()) < 0) {
            break;
        }
        std::this_thread::sleep_for(60ms);
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, volume.data(), volume.size());
    ::close(fd);
}

std::string drain(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

TEST(Progress, IsDrawnOnATerminalAndErasedWithoutTouchingTheReport)
{
    std::signal(SIGPIPE, SIG_IGN);
    Sandbox quiet;
    Sandbox shown;
    ImageBuilder volume;
    volume.addFile("A.TXT", "a");
    const std::string junk = patternBytes(25 * 64 * 1024, 9);  // 25 pieces, 1.5 s
    ImageBuilder whole = ImageBuilder(VolumeLayout::floppy()).resize(0);
    whole.putBytes(0, junk).putBytes(static_cast<std::int64_t>(junk.size()),
                                     std::string(volume.bytes().begin(), volume.bytes().end()));
    const RunResult expected = quiet.run(whole);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const std::string fifo = (shown.workDir().parent_path() / "image.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer(trickle, fifo, junk, std::cref(volume.bytes()));

    const RunResult run = shown.runWithArguments({fifo}, [&] {
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ::dup2(slave, STDERR_FILENO);
    });
    writer.join();
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string screen = drain(master);
    ::close(master);

    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.files, expected.files);
    EXPECT_EQ(screen.rfind("\0337gleaner: searching, ", 0), 0u) << ::testing::PrintToString(screen);
    EXPECT_NE(screen.find(" MiB/s"), std::string::npos);
    EXPECT_TRUE(screen.ends_with("\0338\033[K")) << ::testing::PrintToString(screen);
}

}  // namespace

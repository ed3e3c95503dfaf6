// A search that takes a while shows its progress on standard error when that
// is a terminal, erases it at the end, and changes nothing a script sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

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

// Each text the progress drew on the screen: what follows a save or a
// restore-and-clear of the cursor, up to the next escape or line end.
std::vector<std::string> drawnTexts(const std::string& screen)
{
    std::vector<std::string> texts;
    for (std::size_t at = screen.find('\033'); at != std::string::npos; at = screen.find('\033', at + 1)) {
        std::size_t from = std::string::npos;
        if (screen.compare(at, 2, "\0337") == 0) {
            from = at + 2;
        } else if (screen.compare(at, 5, "\0338\033[K") == 0) {
            from = at + 5;
        }
        if (from != std::string::npos) {
            texts.push_back(screen.substr(from, screen.find_first_of("\033\r\n", from) - from));
        }
    }
    if (!texts.empty()) {
        texts.pop_back();  // the last restore erased the line: what follows it is the report's
    }
    return texts;
}

struct WidthCase {
    unsigned short columns;
    bool reportOnTheSameTerminal;
    std::string drawn;  // the shape of the text that fits, with # for each digit
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << c.columns << (c.reportOnTheSameTerminal ? " columns, shared" : " columns");
}

std::string shapeOf(std::string text)
{
    for (char& c : text) {
        if (c >= '0' && c <= '9') {
            c = '#';
        }
    }
    // Runs of digits are one # each, whatever the numbers were.
    std::string shape;
    for (const char c : text) {
        if (c != '#' || shape.empty() || shape.back() != '#') {
            shape.push_back(c);
        }
    }
    return shape;
}

class ProgressWidth : public ::testing::TestWithParam<WidthCase> {};

// The first MiB of a 4 MiB image reads slowly, so that the search runs for
// about two seconds with its size known.
TEST_P(ProgressWidth, NeverDrawsPastTheTerminalsLine)
{
    const WidthCase& c = GetParam();
    Sandbox sandbox;
    VolumeLayout layout = VolumeLayout::floppy();
    layout.bootSectorPosition = 4 << 20;
    ImageBuilder image(layout);
    image.addFile("A.TXT", "a");
    image.writeTo(sandbox.imagePath());

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const struct winsize size{24, c.columns, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    const std::string terminal = ::ptsname(master);
    ReadFaults faults;
    faults.slow = {{0, 1 << 20}};
    const std::string path = sandbox.imagePath().string();
    std::string screen;
    std::thread reader([&] { screen = drain(master); });  // keeps the terminal from filling up

    const RunResult run = sandbox.runWithArguments(
        {path},
        [&] {
            const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
            ::dup2(slave, STDERR_FILENO);
            if (c.reportOnTheSameTerminal) {
                ::dup2(slave, STDOUT_FILENO);
            }
        },
        readFaultsEnvironment(faults, path));
    ::close(master);
    reader.join();

    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> texts = drawnTexts(screen);
    ASSERT_FALSE(texts.empty()) << ::testing::PrintToString(screen);
    const std::size_t room = c.columns - (c.reportOnTheSameTerminal ? 42u : 0u);
    for (const std::string& text : texts) {
        EXPECT_LT(text.size(), room) << text;
    }
    EXPECT_EQ(shapeOf(texts.front()), c.drawn) << texts.front();
}

INSTANTIATE_TEST_SUITE_P(
    , ProgressWidth,
    ::testing::Values(WidthCase{80, false, "gleaner: searching, #.# MiB of #.# MiB (#%), # MiB/s"},
                      WidthCase{60, false, "gleaner: searching, #.# MiB of #.# MiB (#%), # MiB/s"},
                      WidthCase{50, false, "gleaner: searching, #.# MiB of #.# MiB (#%)"},
                      WidthCase{80, true, " #.# MiB of #.# MiB (#%), # MiB/s"},
                      WidthCase{60, true, " #%"},
                      WidthCase{44, true, ""}),
    [](const auto& info) {
        return std::to_string(info.param.columns) + (info.param.reportOnTheSameTerminal ? "ColumnsShared" : "Columns");
    });

}  // namespace

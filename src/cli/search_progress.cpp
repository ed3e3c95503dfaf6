// Drawing and erasing the search's progress line on a terminal.
#include "cli/search_progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto kQuietStart = 1s;       // a search shorter than this shows nothing
constexpr auto kRedrawInterval = 250ms;

// Save and restore the cursor (VT100), and clear to the end of the line.
constexpr const char* kSaveCursor = "\0337";
constexpr const char* kRestoreAndClear = "\0338\033[K";

bool sameTerminal(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::isatty(a) && ::isatty(b) && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

std::string amount(std::int64_t bytes)
{
    constexpr double kMiB = 1024.0 * 1024;
    constexpr double kGiB = kMiB * 1024;
    char text[32];
    const auto value = static_cast<double>(bytes);
    if (value < kGiB) {
        std::snprintf(text, sizeof text, "%.1f MiB", value / kMiB);
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", value / kGiB);
    }
    return text;
}

// The terminal's width now, so that a resized window is followed at the next
// redraw; 80 where the terminal does not say.
std::size_t terminalColumns()
{
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void writeToTerminal(std::string_view text)
{
    // Nothing to do about a terminal that cannot be written: the line is a courtesy.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// Whether a progress line stands on the terminal: there is one search a run,
// and a signal handler must be able to tell.
volatile std::sig_atomic_t gLineDrawn = 0;

}  // namespace

void eraseProgressLineNow()
{
    if (gLineDrawn != 0) {
        gLineDrawn = 0;
        writeToTerminal(kRestoreAndClear);
    }
}

SearchProgress::SearchProgress(std::size_t lineColumns)
    : enabled_(::isatty(STDERR_FILENO) != 0),
      sharesTheReportsLine_(sameTerminal(STDOUT_FILENO, STDERR_FILENO)),
      lineColumns_(lineColumns),
      start_(Clock::now()),
      lastDrawn_(start_)
{
}

SearchProgress::~SearchProgress()
{
    end();
}

void SearchProgress::begin(std::int64_t imageSize)
{
    imageSize_ = imageSize;
    start_ = Clock::now();
    lastDrawn_ = start_;
}

void SearchProgress::advance(std::int64_t settled, std::int64_t read)
{
    if (!enabled_) {
        return;
    }
    const auto now = Clock::now();
    const bool drawn = gLineDrawn != 0;
    if (now - start_ < kQuietStart || (drawn && now - lastDrawn_ < kRedrawInterval)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string line = fittingLine(settled, read, seconds);
    // The cursor stands where the report's "Searching..." line will go on.
    writeToTerminal(std::string(drawn ? kRestoreAndClear : kSaveCursor) + line);
    gLineDrawn = 1;
    lastDrawn_ = now;
}

// The fullest line that fits on the rest of the terminal's line: a line that
// wraps cannot be taken back by restoring the cursor. The speed goes first,
// then the sizes, keeping the share done (a stream, which has none, keeps
// how far it got); where not even that fits, nothing. The last column stays
// empty, since some terminals wrap as soon as it is written.
std::string SearchProgress::fittingLine(std::int64_t settled, std::int64_t read, double seconds) const
{
    const std::size_t used = sharesTheReportsLine_ ? lineColumns_ : 0;
    const std::size_t columns = terminalColumns();
    if (columns <= used + 1) {
        return {};
    }
    const std::size_t room = columns - used - 1;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f MiB/s", static_cast<double>(read) / seconds / (1024.0 * 1024));
    const std::string lead = sharesTheReportsLine_ ? " " : "gleaner: searching, ";
    std::string sizes = amount(settled);
    std::string shortest = sizes;
    if (imageSize_ > 0) {
        const std::string percent = std::to_string(settled * 100 / imageSize_) + "%";
        sizes += " of " + amount(imageSize_) + " (" + percent + ")";
        shortest = percent;
    }
    for (const std::string& line : {lead + sizes + ", " + rate, lead + sizes, lead + shortest}) {
        if (line.size() <= room) {
            return line;
        }
    }
    return {};
}

void SearchProgress::end()
{
    eraseProgressLineNow();
}

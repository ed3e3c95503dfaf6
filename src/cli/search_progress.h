// The search's progress on a terminal: a long search shows how far it got,
// on standard error and only when that is a terminal, so that standard
// output and everything a script sees stay exactly the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "search/search_watch.h"

// The search's line of the report, for a run that looks for FAT12 alone and
// for one that looks for other types too; on a terminal shared with the
// report, the progress is drawn after it.
inline constexpr std::string_view kSearchingText = "Searching for start of FAT12 filesystem...";
inline constexpr std::string_view kSearchingAnyText = "Searching for start of FAT filesystem...";

// Erases the progress line if it is on the terminal now; async-signal-safe,
// so that a run stopped by a signal leaves no line for the shell's prompt
// to land on.
void eraseProgressLineNow();

class SearchProgress : public SearchWatch {
public:
    // `lineColumns`: how much of the terminal's line the search's line takes.
    explicit SearchProgress(std::size_t lineColumns = kSearchingText.size());
    ~SearchProgress() override;
    SearchProgress(const SearchProgress&) = delete;
    SearchProgress& operator=(const SearchProgress&) = delete;

    // `imageSize` is -1 where it is not known (a stream).
    void begin(std::int64_t imageSize) override;
    // Redraws the line, at most a few times a second and only once the
    // search has run for about a second. `settled` counts the bytes of the
    // image decided so far (read or skipped as holes), `read` those read.
    void advance(std::int64_t settled, std::int64_t read) override;
    // Erases the line, if one was drawn.
    void end() override;

private:
    using Clock = std::chrono::steady_clock;
    std::string fittingLine(std::int64_t settled, std::int64_t read, double seconds) const;

    bool enabled_ = false;
    bool sharesTheReportsLine_ = false;  // standard output is the same terminal
    std::size_t lineColumns_;
    std::int64_t imageSize_ = -1;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
};

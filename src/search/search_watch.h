// What the search tells as it goes, for whoever shows it: the reader only
// tells, and the command line draws.
#pragma once

#include <cstdint>

class SearchWatch {
public:
    virtual ~SearchWatch() = default;
    // The search begins; `imageSize` is -1 where it is not known (a stream).
    virtual void begin(std::int64_t imageSize) = 0;
    // `settled` bytes of the image are decided (read, or skipped as holes),
    // `read` of them read. Often, and from one of the search's threads at a
    // time.
    virtual void advance(std::int64_t settled, std::int64_t read) = 0;
    // The search is over, whatever it found.
    virtual void end() = 0;
};

// A watch that shows nothing.
class UnwatchedSearch : public SearchWatch {
public:
    void begin(std::int64_t) override {}
    void advance(std::int64_t, std::int64_t) override {}
    void end() override {}
};

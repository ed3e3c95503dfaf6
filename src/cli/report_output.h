// Standard output as the run's report: written straight to its descriptor, with
// the first failure remembered, so that a report that never arrived is not
// mistaken for a successful run. On a terminal every line is written as it
// ends, so that a run stopped by Ctrl-C shows how far it got.
#pragma once

#include <array>
#include <streambuf>

class ReportBuffer : public std::streambuf {
public:
    explicit ReportBuffer(int fd);
    ~ReportBuffer() override;
    ReportBuffer(const ReportBuffer&) = delete;
    ReportBuffer& operator=(const ReportBuffer&) = delete;

    // errno of the first write that failed, 0 while none has.
    int error() const { return error_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;
    int sync() override;

private:
    bool drain();

    std::array<char, 4096> buffer_{};
    int fd_;
    int error_ = 0;
    bool lineByLine_ = false;
};

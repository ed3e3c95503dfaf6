// The report's way to standard output, and what it remembers of a failure there.
#include "cli/report_output.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

void waitUntilWritable(int fd)
{
    pollfd out{fd, POLLOUT, 0};
    while (::poll(&out, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

ReportBuffer::ReportBuffer(int fd) : fd_(fd), lineByLine_(::isatty(fd) != 0)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

ReportBuffer::~ReportBuffer()
{
    drain();
}

bool ReportBuffer::drain()
{
    const char* next = pbase();
    while (error_ == 0 && next < pptr()) {
        const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilWritable(fd_);  // a parent left the shared pipe non-blocking
            continue;
        }
        if (written <= 0) {
            error_ = written < 0 ? errno : EIO;
            break;
        }
        next += written;
    }
    // After a failure the rest is dropped: the run goes on extracting, and the
    // failure is said once at its end.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

ReportBuffer::int_type ReportBuffer::overflow(int_type ch)
{
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        sputc(traits_type::to_char_type(ch));
    }
    return traits_type::not_eof(ch);
}

std::streamsize ReportBuffer::xsputn(const char_type* text, std::streamsize count)
{
    const std::streamsize put = std::streambuf::xsputn(text, count);
    if (lineByLine_ && std::memchr(text, '\n', static_cast<std::size_t>(put)) != nullptr) {
        drain();
    }
    return put;
}

int ReportBuffer::sync()
{
    return drain() ? 0 : -1;
}

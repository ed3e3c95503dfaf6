// gleaner: finds a FAT12 volume inside a raw image and extracts its root directory.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>

#include "cli/driver.h"
#include "source/interruption.h"
#include "cli/search_progress.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void stopSoon(int signal)
{
    noteInterruption(signal);
    eraseProgressLineNow();
}

// Ctrl-C, kill and a closed terminal let the run say what it leaves
// incomplete before it ends. No SA_RESTART: a read that waits on a pipe
// returns. A signal that was ignored when the run started (nohup, a
// shell's background job) stays ignored.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = stopSoon;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

// Ends the run as the signal would have, so that a shell sees an
// interrupted run and not one that finished.
void endByTheSignal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Memory set aside at the start and let go when memory first runs out, so
// that the failure can still be thrown, and the run can finish its report
// and say so: under a tight limit, even the exception itself needs memory.
constexpr std::size_t kReserveBytes = 64 * 1024;
void* gReserve = nullptr;

[[noreturn]] void outOfMemory()
{
    std::free(gReserve);
    gReserve = nullptr;
    throw std::bad_alloc();
}

bool setMemoryAside()
{
    gReserve = std::malloc(kReserveBytes);
    if (gReserve == nullptr) {
        return false;
    }
    std::set_new_handler(outOfMemory);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!setMemoryAside()) {
        constexpr char kNoMemory[] = "gleaner: out of memory\n";
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kNoMemory, sizeof kNoMemory - 1);
        return 3;
    }
    // A reader of the report that goes away (`| head`) or a file-size limit
    // must not end the run halfway through the files: both become errors of
    // the write concerned (EPIPE, EFBIG), which the run reports and gets past.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Another program that opens an existing output file while the run holds
    // its lease breaks the lease with SIGIO, whose default ends the process;
    // the run sees the break for itself and refuses the file.
    std::signal(SIGIO, SIG_IGN);
    catchStopSignals();
    const int status = runGleaner(argc, argv);
    if (interrupted()) {
        endByTheSignal(interruptingSignal());
    }
    return status;
}

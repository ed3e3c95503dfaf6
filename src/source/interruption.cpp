// The one note that a signal handler leaves for the run.
#include "source/interruption.h"

namespace {

volatile std::sig_atomic_t gSignal = 0;

}  // namespace

void noteInterruption(int signal)
{
    gSignal = signal;
}

bool interrupted()
{
    return gSignal != 0;
}

int interruptingSignal()
{
    return gSignal;
}

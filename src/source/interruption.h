// A request from outside to stop the run: Ctrl-C, kill, a terminal that
// closed. The signal's handler only notes it; every loop that may take long
// (the search's stripes, a stream's reads, a file's copy, the walk's slots)
// looks at the note between its steps and ends early, so that the run can
// say what it leaves incomplete.
#pragma once

#include <csignal>

// Async-signal-safe: all a handler does.
void noteInterruption(int signal);

// Whether the run was asked to stop, and by which signal (0 while not).
bool interrupted();
int interruptingSignal();

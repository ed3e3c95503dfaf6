// The whole run of gleaner, callable from main and from the fuzzer alike.
#pragma once

// Runs gleaner on argv[1] in the current working directory and returns the
// exit status. Only the first argument counts; a missing one is reported like
// an image that cannot be opened.
// The report goes to `reportFd`: standard output, but for the fuzzer.
int runGleaner(int argc, char** argv, int reportFd = 1);

#pragma once

struct RunOptions;

// The run without a window (--no-window): no display, no Qt platform plugin; the event
// log's lines on standard output, errors one line each on standard error, never a box.
// Everything else as with the window. Returns the exit status.
int runWithoutWindow(int argc, char* argv[], const RunOptions& options);

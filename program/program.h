#pragma once

// The whole program: the options, then the window and its event loop until the window
// closes or the system asks it to stop. Returns the exit status.
int runProgram(int argc, char* argv[]);

// Linked into a copy of a test program, this runs it on the windowless run's event loop:
// the loop is installed before the test's main makes its application.
#include "consoleloop.h"

namespace {
const bool installed = (ConsoleLoop::install(), true);
}

#include "consoleloop.h"

// Qt's Windows loop waits for its messages and handles in one call already.
void ConsoleLoop::install() {}

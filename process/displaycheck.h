#pragma once

// Whether there is a display to show the window on. Qt aborts with a plugin error when
// there is none; the program says it plainly instead.
bool displayAvailable();

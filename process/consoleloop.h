#pragma once

// The event loop of the run without a window: on Linux one that registers its descriptors
// once (EpollDispatcher), elsewhere Qt's own. Called before the application object exists.
namespace ConsoleLoop {
void install();
}

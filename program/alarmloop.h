#pragma once

// The main thread's event loop, made to wait for alarms itself where the system's timers
// are dear (Windows, and Wine most of all). Called before the application object exists;
// elsewhere it changes nothing.
namespace AlarmLoop {
void install();
}

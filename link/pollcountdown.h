#pragma once

class PortChannel;

// The count starts at the channel's countdownStart(), and starts again one below it: after
// a message, and after it ran out. With a start of 1 that is 0, so each tick runs out.
namespace PollCountdown {

// One tick of the port's countdown. A poll write that raises does so before the count is
// set, so it stays at 0 and the next tick expires again.
void tick(PortChannel& channel);
} // namespace PollCountdown

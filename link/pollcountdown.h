#pragma once

class PortChannel;

// The count starts at PortChannel::CountdownStart.
namespace PollCountdown {
constexpr int Restart = 59;

// One tick of the port's countdown. A poll write that raises does so before the count is
// set, so it stays at 0 and the next tick expires again.
void tick(PortChannel& channel);
} // namespace PollCountdown

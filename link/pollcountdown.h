#pragma once

struct PortChannel;
class EventLog;

namespace PollCountdown {
constexpr int Start = 60;
constexpr int Restart = 59;

// One tick of a port's countdown that showed `count`; returns the count to show now.
// A failed poll write raises before anything is returned, so the count stays at 0 and
// the next tick expires again.
int tick(PortChannel& channel, int count, EventLog& log);
} // namespace PollCountdown

#pragma once

// Port selection index: 0 = not configured, 1..4 = COM1..COM4, -1 = nothing selected.
// Baud selection index: 0..3 = 1200, 2400, 4800, 9600.
namespace PortSelection {

// Two ports may both be unconfigured; no other index may be held by both.
bool clashes(int port1Index, int port2Index);
// Where a port that clashes moves on to.
int nextIndex(int index);
// The rate a baud index stands for, or 0 when it stands for none.
int baudRate(int baudIndex);

} // namespace PortSelection

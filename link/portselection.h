#pragma once

struct PortSettings;

// Port selection index: 0 = not configured, n = COMn, -1 = nothing selected.
// Baud selection index: the place of the rate in ComPorts::Rates.
namespace PortSelection {

// Two ports may both be unconfigured; no other index may be held by both.
bool clashes(int port1Index, int port2Index);
// Where a port that clashes moves on to.
int nextIndex(int index);
// The rate a baud index stands for, or 0 when it stands for none.
int baudRate(int baudIndex);

// The settings as loaded (SettingsFile::loadPorts): a port given for this run on the
// command line keeps its place, and the other port, when the file puts it on the same one,
// moves on by the clash rule instead. Returns whether this run was given a port.
bool keepRunPorts(PortSettings& settings);

} // namespace PortSelection

#pragma once

#include <QString>

#include <array>

// The serial ports and rates the program offers: COM1 to COM4 at four rates. The selection
// rule, the captions, the tooltips and the device map all take them from here.
namespace ComPorts {

// The ports are COM1 .. COM<Count>.
inline constexpr int Count = 4;
// In the order the baud groups list them.
inline constexpr std::array Rates{1200, 2400, 4800, 9600};

// "COM3" for 3.
QString name(int number);
// 3 for "COM3"; 0 for a name that is not one of the ports offered.
int number(const QString& comName);

} // namespace ComPorts

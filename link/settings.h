#pragma once

#include <QString>

// The operator's choice of ports and rates as kept in "ferrin.ini".
struct PortSettings
{
    int port1 = 0;
    int port2 = 0;
    int baud1 = 0;
    int baud2 = 0;
};

namespace Settings {
// Read afresh every time; anything missing or unreadable is 0.
PortSettings load();
// Writes the four keys in order, each at once; a refused write raises and the keys after
// it are not written.
void save(const PortSettings& settings);
// Whether start-up should load the settings.
bool fileExists();
} // namespace Settings

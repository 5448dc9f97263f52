#include "portselection.h"

#include "comports.h"
#include "settingsfile.h"

bool PortSelection::clashes(int port1Index, int port2Index)
{
    return port1Index != 0 && port1Index == port2Index;
}

int PortSelection::nextIndex(int index)
{
    return index >= ComPorts::Count ? 0 : index + 1;
}

int PortSelection::baudRate(int baudIndex)
{
    if (baudIndex < 0 || baudIndex >= int(ComPorts::Rates.size()))
        return 0;
    return ComPorts::Rates[baudIndex];
}

bool PortSelection::keepRunPorts(PortSettings& settings)
{
    const bool given1 = !SettingsFile::runPort(1).device.isEmpty();
    const bool given2 = !SettingsFile::runPort(2).device.isEmpty();
    // Both given: COM1 and COM2, which never clash.
    if (given1 != given2 && clashes(settings.port1, settings.port2)) {
        int& other = given1 ? settings.port2 : settings.port1;
        other = nextIndex(other);
    }
    return given1 || given2;
}

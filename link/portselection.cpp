#include "portselection.h"

#include "comports.h"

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

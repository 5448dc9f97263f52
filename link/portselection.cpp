#include "portselection.h"

bool PortSelection::clashes(int port1Index, int port2Index)
{
    return port1Index != 0 && port1Index == port2Index;
}

int PortSelection::nextIndex(int index)
{
    return index > 3 ? 0 : index + 1;
}

int PortSelection::baudRate(int baudIndex)
{
    switch (baudIndex) {
    case 0:
        return 1200;
    case 1:
        return 2400;
    case 2:
        return 4800;
    case 3:
        return 9600;
    default:
        return 0;
    }
}

#include "devicemap.h"

#include "comports.h"

// On Windows COMn is the system's own device.
QString DeviceMap::devicePathFor(const QString& comName)
{
    return ComPorts::number(comName) != 0 ? QStringLiteral("\\\\.\\") + comName : QString();
}

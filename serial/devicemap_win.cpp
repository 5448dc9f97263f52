#include "devicemap.h"

#include "comports.h"
#include "networkaddress.h"

// On Windows COMn is the system's own device, unless the map names a serial server's port
// on the network for it.
QString DeviceMap::devicePathFor(const QString& comName)
{
    if (ComPorts::number(comName) == 0)
        return QString();
    if (const QString path = mapped(comName); NetworkAddress::named(path))
        return path;
    return QStringLiteral("\\\\.\\") + comName;
}

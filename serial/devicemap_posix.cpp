#include "devicemap.h"

#include "comports.h"

QString DeviceMap::devicePathFor(const QString& comName)
{
    const int number = ComPorts::number(comName);
    if (number == 0)
        return QString();
    // An empty entry is no entry: every COM port has a device to try.
    const QString path = mapped(comName);
    return path.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(number - 1) : path;
}

/*
 * Resolves COM names through SettingsFile, with a ttyS default.
 */
#include "devicemap.h"

#include "comports.h"
#include "settingsfile.h"

QString devicePathFor(const QString& comName)
{
    const int number = ComPorts::number(comName);
    if (number == 0)
        return QString();
    // Ports count from 1, ttyS from 0: COM3 gives /dev/ttyS2.
    const QString fallback = QStringLiteral("/dev/ttyS%1").arg(number - 1);
    return SettingsFile::devicePath(comName, fallback);
}

/*
 * Looks a COM port up in the settings file and falls back to a numbered ttyS device.
 */
#include "devicemap.h"

#include "comports.h"
#include "tinifile.h"

QString devicePathFor(const QString& comName)
{
    const int number = ComPorts::number(comName);
    if (number == 0)
        return QString();
    const QString fallback = QStringLiteral("/dev/ttyS%1").arg(number - 1);
    const QString path = TIniFile(QStringLiteral("ferrin.ini"))
                             .ReadPath(QStringLiteral("Devices"), comName, fallback);
    // An empty entry counts as no mapping.
    return path.isEmpty() ? fallback : path;
}

#include "devicemap.h"

#include <QRegularExpression>

// On Windows COMn is the system's own device.
QString devicePathFor(const QString& comName)
{
    static const QRegularExpression pattern(QStringLiteral("^COM[1-4]$"));
    return pattern.match(comName).hasMatch() ? QStringLiteral("\\\\.\\") + comName : QString();
}

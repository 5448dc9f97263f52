#include "devicemap.h"

#include "tinifile.h"

#include <QRegularExpression>

QString devicePathFor(const QString& comName)
{
    static const QRegularExpression pattern(QStringLiteral("^COM([1-4])$"));
    const QRegularExpressionMatch match = pattern.match(comName);
    if (!match.hasMatch())
        return QString();
    const int number = match.captured(1).toInt();
    const QString fallback = QStringLiteral("/dev/ttyS%1").arg(number - 1);
    const QString path = TIniFile(QStringLiteral("ferrin.ini"))
                             .ReadPath(QStringLiteral("Devices"), comName, fallback);
    return path.isEmpty() ? fallback : path;
}

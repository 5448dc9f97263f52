/*
 * Turns port numbers into COM names and back.
 */
#include "comports.h"

QString ComPorts::name(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

int ComPorts::number(const QString& comName)
{
    for (int n = 1; n <= Count; ++n) {
        // Exact match against built names: "com3" and "COM03" give 0.
        if (comName == name(n))
            return n;
    }
    return 0;
}

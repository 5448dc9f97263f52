/*
 * Judges from environment variables and a socket file without connecting, so true does not prove
 * that a display answers.
 */
#include "displaycheck.h"

#include <QFileInfo>
#include <QString>

bool displayAvailable()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return true;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return false;
    // A local display ":N" has its socket in /tmp/.X11-unix.
    if (display.startsWith(u':')) {
        // Drops the screen part: ":0.1" gives "0", so X0 is looked up.
        const QString number = display.mid(1).section(u'.', 0, 0);
        return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
    }
    return true;
}

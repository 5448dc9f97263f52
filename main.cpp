#include "guard.h"
#include "tform1.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>

namespace {

// Qt aborts with a plugin error when there is no display; say it plainly instead.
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
        const QString number = display.mid(1).section(u'.', 0, 0);
        return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "ferrin: no display to show the window on (DISPLAY is not set "
                             "or not reachable)\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rovorav"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.bmp")));

    TForm1 form;
    // An error while the window is being set up is shown; the window opens all the same.
    guarded([&] { form.FormCreate(&form); });
    form.show();
    return app.exec();
}

#include "errorboxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

// The box on screen: one at a time.
QPointer<QMessageBox> s_shown;

} // namespace

std::unique_ptr<QMessageBox> ErrorBoxes::messageBox(const ErrorBox& box)
{
    auto out =
        std::make_unique<QMessageBox>(QMessageBox::Critical, box.title, box.text, QMessageBox::Ok);
    out->setInformativeText(box.informativeText);
    return out;
}

void ErrorBoxes::open(const ErrorBox& box)
{
    QMessageBox* shown = messageBox(box).release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(shown, &QMessageBox::finished, [] { ErrorDisplay::instance().boxClosed(); });
    s_shown = shown;
    // open(), not exec(): no nested event loop, so no handler ever runs inside another.
    shown->open();
}

void ErrorBoxes::close()
{
    // Closing it finishes it, and its finished() tells the display.
    if (s_shown)
        s_shown->close();
}

bool ErrorBoxes::canShow()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

ErrorDisplay::Output ErrorBoxes::output()
{
    return {
        ErrorDisplay::writeToStandardError,
        [](const ErrorBox&) {},
        [](const ErrorBox& box) {
            if (canShow())
                open(box);
            else
                ErrorDisplay::instance().boxClosed();
        },
        [](const ErrorBox&) { close(); },
    };
}

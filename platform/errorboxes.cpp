/*
 * Puts up the error display's boxes without blocking and reports each one's end through
 * boxClosed(), whether it was shown or skipped.
 */
#include "errorboxes.h"

#include <QGuiApplication>
#include <QMessageBox>

std::unique_ptr<QMessageBox> ErrorBoxes::messageBox(const ErrorBox& box)
{
    auto out =
        std::make_unique<QMessageBox>(QMessageBox::Critical, box.title, box.text, QMessageBox::Ok);
    out->setInformativeText(box.informativeText);
    return out;
}

void ErrorBoxes::open(const ErrorBox& box)
{
    // From here Qt owns the box: WA_DeleteOnClose frees it when it closes.
    QMessageBox* shown = messageBox(box).release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(shown, &QMessageBox::finished, [] { ErrorDisplay::instance().boxClosed(); });
    // open(), not exec(): no nested event loop, so no handler ever runs inside another.
    shown->open();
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
            // With no screen the box counts as closed at once, so the display does not wait for an
            // OK that cannot come.
            if (canShow())
                open(box);
            else
                ErrorDisplay::instance().boxClosed();
        },
    };
}

#pragma once

#include "errordisplay.h"

#include <QList>
#include <QStringList>
#include <functional>

// Stands in for standard error and the message box while alive. texts and titles are the
// boxes the operator will see, in order, recorded as they are queued; shown records them
// as they are put up from the event loop. A box put up closes at once unless hold is set;
// then closeBox() plays the OK, and a withdrawn box is recorded and closed.
class ErrorRecorder
{
public:
    // Without startUpDone, boxes wait for ErrorDisplay::startShowing() as in the program.
    explicit ErrorRecorder(bool startUpDone = true)
    {
        ErrorDisplay& display = ErrorDisplay::instance();
        display.reset();
        display.setOutput({
            [this](const QString& line) { lines.append(line); },
            [this](const ErrorBox& box) {
                titles.append(box.title);
                texts.append(box.text);
                details.append(box.informativeText);
            },
            [this](const ErrorBox& box) {
                shown.append(box);
                if (onShow)
                    onShow(box);
                if (!hold)
                    ErrorDisplay::instance().boxClosed();
            },
            [this](const ErrorBox& box) {
                withdrawn.append(box);
                ErrorDisplay::instance().boxClosed();
            },
        });
        if (startUpDone)
            display.startShowing();
    }
    ~ErrorRecorder() { ErrorDisplay::instance().reset(); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    void closeBox() { ErrorDisplay::instance().boxClosed(); }

    // One line per error, as standard error gets it.
    QStringList lines;
    QStringList titles;
    QStringList texts;
    QStringList details;
    QList<ErrorBox> shown;
    // Boxes taken down from the screen before their OK.
    QList<ErrorBox> withdrawn;
    bool hold = false;
    std::function<void(const ErrorBox&)> onShow;
};

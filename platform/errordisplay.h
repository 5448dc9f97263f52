#pragma once

#include "platformerror.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

// One box as the operator sees it.
struct ErrorBox
{
    QString title;
    QString text;
    // The device, the system's reason and a hint, below the main text.
    QString informativeText;

    bool operator==(const ErrorBox& other) const
    {
        return title == other.title && text == other.text &&
               informativeText == other.informativeText;
    }
};

// The single way an error reaches the operator: one line on standard error at once, and a
// box titled with the application title, one at a time, put up from the event loop after
// the failing handler has unwound. A box never holds up the link: it is not modal to the
// event loop, so ports and timers go on while it waits for its OK.
class ErrorDisplay
{
public:
    // Where errors go. The default writes to standard error and opens a message box (none
    // on a platform without a screen); tests record instead (tests/errorrecorder.h).
    struct Output
    {
        std::function<void(const QString& line)> writeLine;
        // A box joins the queue: it will be shown.
        std::function<void(const ErrorBox& box)> queued;
        // Puts the box up; whoever shows it calls boxClosed() once it is gone.
        std::function<void(const ErrorBox& box)> open;
    };

    static ErrorDisplay& instance();

    // Writes the error's line, then queues its box unless the same box is on screen or
    // already waiting.
    void show(const QString& message, const ErrorDetail& detail = {});

    // Start-up has finished: boxes may appear from now on.
    void startShowing();
    void boxClosed();
    bool boxOnScreen() const { return m_onScreen.has_value(); }

    void setOutput(Output output);
    // Back to standard error and message boxes, nothing queued, not yet showing.
    void reset();

    static QString withFullStop(const QString& message);
    // "ferrin: " + text + " (" + device path + ": " + reason + ")".
    static QString line(const QString& text, const ErrorDetail& detail);
    static ErrorBox box(const QString& text, const ErrorDetail& detail);
    // The box the default output puts up.
    static std::unique_ptr<QMessageBox> messageBox(const ErrorBox& box);
    // Opens it without waiting; boxClosed() follows its OK.
    static void openMessageBox(const ErrorBox& box);
    // Offscreen and minimal platforms have nobody to press OK.
    static bool canShowBoxes();

private:
    ErrorDisplay();
    void scheduleNext();
    void showNext();

    Output m_output;
    bool m_showing = false;
    bool m_scheduled = false;
    std::optional<ErrorBox> m_onScreen;
    QList<ErrorBox> m_waiting;
};

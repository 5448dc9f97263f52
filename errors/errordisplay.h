#pragma once

#include "platformerror.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One box as the operator sees it.
struct ErrorBox
{
    QString title;
    QString text;
    // The device, the system's reason and a hint, below the main text.
    QString informativeText;
    // The device the box is about; empty when it names none.
    QString devicePath;

    bool operator==(const ErrorBox& other) const
    {
        return title == other.title && text == other.text &&
               informativeText == other.informativeText;
    }
};

// The single way an error reaches the operator: one line on standard error at once, and a
// box titled with the application title, one at a time, put up from the event loop after
// the failing handler has unwound. A box never holds up the link: it is not modal to the
// event loop, so ports and timers go on while it waits for its OK. What puts a box up is
// the output's business: nothing here needs widgets (the message box is in errorboxes.h).
// A notice, information that is no error, goes the same way as a line alone.
class ErrorDisplay
{
public:
    // Where errors go. The default writes to standard error and puts up no box; the program
    // sets message boxes (ErrorBoxes::output()), tests a recorder (tests/errorrecorder.h).
    struct Output
    {
        std::function<void(const QString& line)> writeLine;
        // A box joins the queue: it will be shown.
        std::function<void(const ErrorBox& box)> queued;
        // Puts the box up; whoever shows it calls boxClosed() once it is gone.
        std::function<void(const ErrorBox& box)> open;
        // Takes down the box it put up, unanswered, and calls boxClosed(). Without it, a
        // box on screen stays until its OK.
        std::function<void(const ErrorBox& box)> close;
    };

    // What a line says: an error, or information the operator should have while the link
    // goes on (a server that set another rate than the one asked for, say).
    enum class Kind { Error, Notice };

    static ErrorDisplay& instance();

    // Writes the error's line, then queues its box unless the same box is on screen or
    // already waiting.
    void show(const QString& message, const ErrorDetail& detail = {});
    // The error's line only, no box: for trouble the operator has been shown already.
    void showLine(const QString& message, const ErrorDetail& detail = {});
    // Information, not an error: its line only, never a box.
    void notice(const QString& message, const ErrorDetail& detail = {});
    // What was said about the device no longer holds (it is back): its boxes that wait are
    // dropped, and the one on screen is taken down.
    void withdraw(const QString& devicePath);

    // Start-up has finished: boxes may appear from now on.
    void startShowing();
    void boxClosed();
    bool boxOnScreen() const { return m_onScreen.has_value(); }

    void setOutput(Output output);
    using Listener = std::function<void(Kind kind, const QString& text, const ErrorDetail& detail)>;
    // Also told of every line, error or notice, as it is written (the event stream); none by
    // default.
    void setListener(Listener listener);
    // What reset() goes back to, taken at once unless another output is set (a recorder
    // that a test put there before the program started).
    void setDefaultOutput(Output output);
    // Back to the default output, nothing queued, not yet showing.
    void reset();

    static QString withFullStop(const QString& message);
    // "ferrin: " + text + " (" + cause + ")".
    static QString line(const QString& text, const ErrorDetail& detail);
    // "device or file path: reason", either alone, or empty.
    static QString cause(const ErrorDetail& detail);
    static ErrorBox box(const QString& text, const ErrorDetail& detail);
    // The line with its control characters escaped (\n, \r, \t, \x1b, ...), so that it
    // stays one line; writeToStandardError writes every line so.
    static QString oneLine(const QString& text);
    static void writeToStandardError(const QString& line);

private:
    ErrorDisplay();
    void writeLine(Kind kind, const QString& message, const ErrorDetail& detail);
    void scheduleNext();
    void showNext();

    Output m_output;
    Output m_defaultOutput;
    Listener m_listener;
    bool m_outputIsDefault = true;
    bool m_showing = false;
    bool m_scheduled = false;
    std::optional<ErrorBox> m_onScreen;
    QList<ErrorBox> m_waiting;
};

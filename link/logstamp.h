#pragma once

#include "logclock.h"

#include <QDateTime>
#include <QString>

#include <memory>

// The date and time in front of each line of the event log, wherever the lines are shown:
// the window's event log, or standard output in a run without one.
class LogStamp
{
public:
    LogStamp();
    ~LogStamp();

    // The text for a line said now, with a space after it.
    const QString& now();
    // Where the date and time come from.
    void setClock(std::unique_ptr<LogClock> clock);
    // The locale changed: the next line's text is made afresh.
    void invalidate() { m_valid = false; }

    // The date and time text of a moment: the locale's short date, and the time unless it is
    // midnight exactly.
    static QString dateTimeText(const QDateTime& when);

private:
    std::unique_ptr<LogClock> m_clock;
    // The text of the second m_second (UTC), with a space after it. Formatting it through
    // the locale costs more than the rest of a line.
    QString m_text;
    qint64 m_second = 0;
    bool m_valid = false;
};

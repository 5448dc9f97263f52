#include "logstamp.h"

#include <QLocale>
#include <QTime>

LogStamp::LogStamp() : m_clock(std::make_unique<LogClock>()) {}

LogStamp::~LogStamp() = default;

void LogStamp::setClock(std::unique_ptr<LogClock> clock)
{
    m_clock = std::move(clock);
    m_valid = false;
}

// The text changes exactly when the second does. It is keyed on the second since 1970 UTC,
// not on the local time: after midnight, a change of the clock or of the zone (summer time
// included) the next line starts a new second and gets a freshly made text, with the zone
// looked up anew.
const QString& LogStamp::now()
{
    const qint64 ms = m_clock->now();
    const qint64 second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    if (!m_valid || second != m_second) {
        m_text = dateTimeText(m_clock->local(second * 1000)) + u' ';
        m_second = second;
        m_valid = true;
    }
    return m_text;
}

QString LogStamp::dateTimeText(const QDateTime& when)
{
    const QString date = QLocale::system().toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + u' ' + time.toString(QStringLiteral("HH:mm:ss"));
}

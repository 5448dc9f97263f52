#pragma once

#include <QDateTime>

// Where the event log's date and time come from; tests put in a clock of their own.
class LogClock
{
public:
    virtual ~LogClock() = default;
    // Milliseconds since 1970 UTC. Read for every line, so it must stay cheap: no time zone.
    virtual qint64 now() const { return QDateTime::currentMSecsSinceEpoch(); }
    // That moment as local date and time, in the zone in force now. With TZ unset glibc
    // looks at /etc/localtime on every such call, so the window asks once a second.
    virtual QDateTime local(qint64 msecs) const
    {
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    }
};

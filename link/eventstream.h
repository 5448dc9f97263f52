#pragma once

#include "linkevents.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>

// The --events stream: each link event as one line of compact JSON, for a test job to read.
// Its field names are a public interface: fields may be added, never renamed or removed.
class EventStream : public LinkEvents
{
public:
    using Write = std::function<void(const QByteArray& line)>;

    explicit EventStream(Write write) : m_write(std::move(write)) {}

    void record(const LinkEvent& event) override;

    // The line for one event at a given moment, with its line end.
    static QByteArray line(const LinkEvent& event, const QDateTime& when);
    // The line that tells a reader how many events it missed.
    static QByteArray droppedLine(qint64 count, const QDateTime& when);
    // "2026-12-15T16:05:03.123+01:00": local time, milliseconds and the offset from UTC.
    static QString timeText(const QDateTime& when);
    // The stable name of each kind of event ("message", "answer_sent", ...).
    static QString eventName(LinkEvent::Kind kind);

private:
    Write m_write;
};

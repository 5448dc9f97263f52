#pragma once

#include "linkevents.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>
#include <vector>

// The --events stream: each link event as one line of compact JSON, for a test job to read.
// Its field names are a public interface: fields may be added, never renamed or removed.
class EventStream : public LinkEvents
{
public:
    using Write = std::function<void(const QByteArray& line)>;

    explicit EventStream(Write write) : m_write(std::move(write)) {}
    // What is still waiting is written.
    ~EventStream() override;

    // Takes the time and keeps the event; the line is made and written once the handler
    // that reported it has finished, so an answer never waits for it. Without an event loop
    // it is written at once.
    void record(const LinkEvent& event) override;
    // Writes what is waiting: the lines in one piece, each long one (a long message's) on its
    // own, so that none is copied into the piece.
    void flush();

    // The line for one event at a given moment, with its line end.
    static QByteArray line(const LinkEvent& event, const QDateTime& when);
    // The line that tells a reader how many events it missed.
    static QByteArray droppedLine(qint64 count, const QDateTime& when);
    // "2026-12-15T16:05:03.123+01:00": local time, milliseconds and the offset from UTC.
    static QString timeText(const QDateTime& when);
    // The stable name of each kind of event ("message", "answer_sent", ...).
    static QString eventName(LinkEvent::Kind kind);

private:
    struct Recorded
    {
        LinkEvent event;
        qint64 msSinceEpoch;
    };

    QString stamp(qint64 msSinceEpoch);

    Write m_write;
    std::vector<Recorded> m_waiting;
    bool m_flushScheduled = false;
    // The time text up to the second, and the offset after the milliseconds, of the second
    // last used: the local time is looked up once a second, not once an event.
    qint64 m_stampSecond = -1;
    QString m_stampHead;
    QString m_stampOffset;
};

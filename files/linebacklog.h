#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>

class QDeadlineTimer;
class QSocketNotifier;

// Lines on their way to a handle whose reader may pause (a pipe, a terminal): what the
// reader has not taken yet waits here, never the caller. Past `limit`, whole lines are
// dropped and counted; what to say about them is the owner's business. On a handle the
// event loop cannot watch (a regular file) nothing ever waits here.
//
// A pipe never holds half a line, whenever its reader stops: a line goes into it only when
// the pipe has room for all of it, and room for a last short line (the count of what was
// dropped) is kept back. A line longer than the pipe can ever hold goes once the pipe is
// empty, in pieces, and its rest before anything else.
class LineBacklog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 limit = 1024 * 1024;

    explicit LineBacklog(QObject* parent = nullptr);

    // Writes to `handle` from now on (-1: none); whatever waited is forgotten.
    void setHandle(int handle);
    // Writes to `handle` from now on; what waited goes there first.
    void resumeOn(int handle);
    // Whether the event loop can say when the handle takes more.
    bool canWait() const { return m_room != nullptr; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    qint64 size() const { return m_bytes.size(); }

    // Keeps `first` and `second`, `lines` whole lines, behind what waits; past the limit
    // they are dropped and counted instead, and false is returned.
    bool keep(QByteArrayView first, QByteArrayView second, qint64 lines);
    // The rest of a line partly written: kept whatever the limit, or the line would tear.
    void keepRest(QByteArrayView first, QByteArrayView second);

    // Writes `first` and then `second` straight to the handle when nothing waits, without a
    // copy; what the handle has no room for yet is kept (keepRest). False when the handle
    // failed, or took nothing though it cannot wait (EIO): then `error` says why and
    // `tornBytes` how much of a line cut short went out. The `last` line there will be (a
    // short one) may take the room kept back for it in a pipe.
    bool writeNow(QByteArrayView first, QByteArrayView second, int& error, qint64& tornBytes,
                  bool last = false);
    // Writes what waits as far as the handle takes it now. False, with the system's error
    // code, when the handle failed.
    bool writeSome(int& error);
    // Waits until the handle may take more of what waits, at most until `deadline`.
    void waitForRoom(const QDeadlineTimer& deadline);
    // A line went partly into a pipe and the rest of it waits, or was dropped: the pipe's
    // reader gets it cut short unless it all goes.
    bool cutShort() const { return m_cutRest > 0 || m_leftCut; }
    // Lines dropped since the count was last taken.
    qint64 dropped() const { return m_dropped; }
    qint64 takeDropped();
    // Forgets what waits, counting its lines as dropped.
    void dropAll();

signals:
    // Room came and everything that waited has gone out.
    void drained();
    // Room came and the handle failed.
    void failed(int error);

private:
    qint64 sizeToWrite(QByteArrayView first, QByteArrayView second, bool last) const;
    void wrote(QByteArrayView first, QByteArrayView second, qint64 count);
    void awaitRoom();
    void onRoom();

    int m_handle = -1;
    QByteArray m_bytes;
    qint64 m_dropped = 0;
    QSocketNotifier* m_room = nullptr;
    // A pipe: what goes to it is measured first.
    bool m_measured = false;
    // The bytes at the front of the backlog that end a line already partly written.
    qint64 m_cutRest = 0;
    // The rest of such a line was dropped: nothing may follow it into the pipe.
    bool m_leftCut = false;
    // Room for more than a page is tried for on a timer: the notifier would wake at every
    // free page.
    QTimer m_retry;
};

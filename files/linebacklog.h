#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

class QSocketNotifier;

// Lines on their way to a handle whose reader may pause (a pipe, a terminal): what the
// reader has not taken yet waits here, never the caller. Past `limit`, whole lines are
// dropped and counted; what to say about them is the owner's business. On a handle the
// event loop cannot watch (a regular file) nothing ever waits here.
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
    // `tornBytes` how much of a line cut short went out.
    bool writeNow(QByteArrayView first, QByteArrayView second, int& error, qint64& tornBytes);
    // Writes what waits as far as the handle takes it now. False, with the system's error
    // code, when the handle failed.
    bool writeSome(int& error);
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
    void onRoom();

    int m_handle = -1;
    QByteArray m_bytes;
    qint64 m_dropped = 0;
    QSocketNotifier* m_room = nullptr;
};

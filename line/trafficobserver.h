#pragma once

#include <QByteArrayView>
#include <QString>

// What a chunk written to a line was, as the one who wrote it knows: the serial component
// cannot tell an answer from a poll, so the writer says it with the write.
enum class TrafficMark : unsigned char { None, Answer, Poll, Reply, Operator };

// Hears every chunk a port reads from its line and every chunk it writes, as it happens, on
// the main thread. A port with no observer pays one null check per chunk.
class TrafficObserver
{
public:
    virtual ~TrafficObserver() = default;

    // The port opened its device at this rate.
    virtual void opened(int port, const QString& device, int baudrate) = 0;
    // Bytes the port took from the line.
    virtual void received(int port, QByteArrayView bytes) = 0;
    // Bytes handed to the line in one write: the first `atOnce` went out at once, the rest
    // are held by the peer and follow, in order, as wentOut or notSent says.
    virtual void written(int port, QByteArrayView bytes, qsizetype atOnce, TrafficMark mark) = 0;
    // The next `count` held bytes went out.
    virtual void wentOut(int port, qint64 count) = 0;
    // The port closed with `count` held bytes that never went out.
    virtual void notSent(int port, qint64 count) = 0;
};

#pragma once

#include "trafficobserver.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One chunk a port read from its line or wrote to it, stamped when it happened.
struct TrafficChunk
{
    enum class Direction : unsigned char { In, Out };

    // Microseconds since the traffic's start.
    qint64 t = 0;
    int port = 0;
    Direction direction = Direction::In;
    // What a written chunk was; None for what came in.
    TrafficMark mark = TrafficMark::None;
    QByteArray bytes;
    // The last `held` bytes of a written chunk waited for the peer's XON...
    qsizetype held = 0;
    // ...until this time (microseconds since the start); -1 while they wait.
    qint64 wentOutAt = -1;
    // The port closed before they went out.
    bool notSent = false;
};

// A port's line as the traffic's start found it, and as each opening set it.
struct TrafficPort
{
    int port = 0;
    // "COM1".
    QString com;
    QString device;
    int rate = 0;
};

// What a record says about itself before its first chunk.
struct TrafficHeader
{
    QString version;
    // Microseconds since 1970 (UTC) when the traffic's clock started.
    qint64 startUs = 0;
    QList<TrafficPort> ports;
};

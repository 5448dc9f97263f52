#pragma once

#include <QByteArray>

class EventLog;
class TTimer;
class TVaComm;

// What differs between Port 1 and Port 2. The two ports run the same code with these.
struct PortTraits
{
    QByteArray ackLine;
    QByteArray nakLine;
    QByteArray acknowledgedLine;
    // Empty when "S" is ordinary text on this port.
    QByteArray pollLine;
    int pauseAfterAckMs;
    QByteArray expiryLine;
    bool pollsOnExpiry;
    QByteArray openedPrefix;
    QByteArray closedPrefix;

    static const PortTraits& port1();
    static const PortTraits& port2();
};

namespace WireByte {
constexpr char ACK = 0x06;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char Poll = 0x53;
} // namespace WireByte

// One port's side of the link: the bytes of the message being received and whether a
// message was acknowledged since the countdown last looked.
struct PortChannel
{
    PortChannel(const PortTraits& traits, TVaComm* port, TTimer* timer)
        : traits(traits), port(port), timer(timer)
    {}

    // Handles one receive event of `count` waiting bytes.
    void receive(int count, EventLog& log);

    const PortTraits& traits;
    TVaComm* const port;
    TTimer* const timer;
    QByteArray messageBuffer;
    bool pollReset = false;
};

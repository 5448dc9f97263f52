#pragma once

#include <QByteArray>

class EventLog;
class TTimer;
class TVaComm;

// What differs between Port 1 and Port 2: every text a port logs, and how it behaves. The
// two ports run the same code with these. Filled in field by field, by name: a dozen fields
// of the same few types, given by position, would swap unnoticed.
struct PortTraits
{
    // The peer's ACK and NAK, and the line after each acknowledged message.
    QByteArray ackLine;
    QByteArray nakLine;
    QByteArray acknowledgedLine;
    // Empty when "S" is ordinary text on this port.
    QByteArray pollLine;
    int pauseAfterAckMs = 0;
    QByteArray expiryLine;
    bool pollsOnExpiry = false;
    // What Send Ack and Send Poll log, when the byte went out and when it could not; Send
    // Poll only ever polls on Port 1.
    QByteArray ackSentLine;
    QByteArray ackNotSentLine;
    QByteArray pollSentLine;
    QByteArray pollNotSentLine;
    // Put before the COM port's number in the opened and closed lines.
    QByteArray openedPrefix;
    QByteArray closedPrefix;

    // "Port 1, Comm 3 Opened" when COM3 opened on Port 1.
    QByteArray openedLine(int comNumber) const;
    QByteArray closedLine(int comNumber) const;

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
    // The port's opened and closed lines, naming the COM port it has.
    void logOpened(EventLog& log) const;
    void logClosed(EventLog& log) const;
    // Send Ack and Send Poll on this port.
    void sendAck(EventLog& log);
    void sendPoll(EventLog& log);

    const PortTraits& traits;
    TVaComm* const port;
    TTimer* const timer;
    QByteArray messageBuffer;
    bool pollReset = false;
};

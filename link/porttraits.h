#pragma once

#include <QByteArray>

// What differs between Port 1 and Port 2: every text a port logs, and how it behaves. The
// two ports run the same code with these. Filled in field by field, by name: a dozen fields
// of the same few types, given by position, would swap unnoticed.
struct PortTraits
{
    // 1 or 2.
    int number = 0;
    // The peer's ACK and NAK, and the line after each acknowledged message.
    QByteArray ackLine;
    QByteArray nakLine;
    QByteArray acknowledgedLine;
    // Empty when "S" is ordinary text on this port.
    QByteArray pollLine;
    int pauseAfterAckMs = 0;
    QByteArray expiryLine;
    bool pollsOnExpiry = false;
    // Put before the COM port's number in the opened and closed lines.
    QByteArray openedPrefix;
    QByteArray closedPrefix;

    // "Port 1, Comm 3 Opened" when COM3 opened on Port 1.
    QByteArray openedLine(int comNumber) const;
    QByteArray closedLine(int comNumber) const;
    // "Port 2, " + what: the lines both ports word alike.
    QByteArray line(const char* what) const;

    static const PortTraits& port1();
    static const PortTraits& port2();
};

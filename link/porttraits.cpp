#include "porttraits.h"

const PortTraits& PortTraits::port1()
{
    static const PortTraits traits = [] {
        PortTraits t;
        t.number = 1;
        t.ackLine = "Port 1, received \"ACK\"";
        t.nakLine = "Port 1, received \"NAK\"";
        t.acknowledgedLine = "Port 1, Message acknowledged";
        t.expiryLine = "Poll Timer 1 expired, send poll string";
        t.pollsOnExpiry = true;
        t.openedPrefix = "Port 1, Comm ";
        t.closedPrefix = "Port 1, Com";
        return t;
    }();
    return traits;
}

const PortTraits& PortTraits::port2()
{
    static const PortTraits traits = [] {
        PortTraits t;
        t.number = 2;
        t.ackLine = "Port 2 received \"ACK\"";
        t.nakLine = "Port 2 received \"NAK\"";
        t.acknowledgedLine = "Port 2, Message acknowledged";
        t.pollLine = "Port 2 received \"Poll\"";
        t.pauseAfterAckMs = 200;
        t.expiryLine = "Poll Timer 2 expired, send poll string";
        t.openedPrefix = "Port 2, Comm ";
        t.closedPrefix = "Port 2, Comm ";
        return t;
    }();
    return traits;
}

QByteArray PortTraits::openedLine(int comNumber) const
{
    return openedPrefix + QByteArray::number(comNumber) + " Opened";
}

QByteArray PortTraits::closedLine(int comNumber) const
{
    return closedPrefix + QByteArray::number(comNumber) + " Closed";
}

QByteArray PortTraits::line(const char* what) const
{
    return "Port " + QByteArray::number(number) + ", " + what;
}

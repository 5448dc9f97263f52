#include "portchannel.h"

#include "eventlog.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QThread>

const PortTraits& PortTraits::port1()
{
    static const PortTraits traits = [] {
        PortTraits t;
        t.ackLine = "Port 1, received \"ACK\"";
        t.nakLine = "Port 1, received \"NAK\"";
        t.acknowledgedLine = "Port 1, Message acknowledged";
        t.expiryLine = "Poll Timer 1 expired, send poll string";
        t.pollsOnExpiry = true;
        t.ackSentLine = "Port 1, Ack sent";
        t.ackNotSentLine = "Port 1, Ack not sent";
        t.pollSentLine = "Port 1, Poll sent";
        t.pollNotSentLine = "Port 1, Poll not sent";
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
        t.ackLine = "Port 2 received \"ACK\"";
        t.nakLine = "Port 2 received \"NAK\"";
        t.acknowledgedLine = "Port 2, Message acknowledged";
        t.pollLine = "Port 2 received \"Poll\"";
        t.pauseAfterAckMs = 200;
        t.expiryLine = "Poll Timer 2 expired, send poll string";
        t.ackSentLine = "Port 2, Ack sent";
        t.ackNotSentLine = "Port 2, Ack not sent";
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

void PortChannel::logOpened(EventLog& log) const
{
    log.AddLine(traits.openedLine(port->PortNum()));
}

void PortChannel::logClosed(EventLog& log) const
{
    log.AddLine(traits.closedLine(port->PortNum()));
}

void PortChannel::sendAck(EventLog& log)
{
    // A write held up past its time (the peer's XOFF) is dropped: say so.
    log.AddLine(port->WriteChar(WireByte::ACK) ? traits.ackSentLine : traits.ackNotSentLine);
}

void PortChannel::sendPoll(EventLog& log)
{
    log.AddLine(port->WriteChar(WireByte::Poll) ? traits.pollSentLine : traits.pollNotSentLine);
}

void PortChannel::receive(int count, EventLog& log)
{
    // The countdown's period starts again when the event is over. A read error leaves the
    // timer stopped until the next event or a restart.
    timer->setEnabled(false);
    for (int pass = 0; pass < count; ++pass) {
        char byte;
        if (!port->ReadChar(byte))
            continue;
        switch (byte) {
        case WireByte::ACK:
            log.AddLine(traits.ackLine);
            break;
        case WireByte::NAK:
            log.AddLine(traits.nakLine);
            break;
        case WireByte::LF:
            break;
        case WireByte::CR:
            log.AddLine(messageBuffer);
            port->WriteChar(WireByte::ACK);
            log.AddLine(traits.acknowledgedLine);
            messageBuffer.clear();
            pollReset = true;
            // The peer expects this port to be slow: the whole program waits, as it
            // always has, before it looks at the next byte.
            if (traits.pauseAfterAckMs > 0)
                QThread::msleep(traits.pauseAfterAckMs);
            break;
        default:
            if (byte == WireByte::Poll && !traits.pollLine.isEmpty())
                log.AddLine(traits.pollLine);
            else
                messageBuffer.append(byte);
        }
    }
    timer->setEnabled(true);
}

#include "portchannel.h"

#include "eventlog.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QThread>

const PortTraits& PortTraits::port1()
{
    static const PortTraits traits{
        "Port 1, received \"ACK\"",
        "Port 1, received \"NAK\"",
        "Port 1, Message acknowledged",
        QByteArray(),
        0,
        "Poll Timer 1 expired, send poll string",
        true,
        "Port 1, Comm ",
        "Port 1, Com",
    };
    return traits;
}

const PortTraits& PortTraits::port2()
{
    static const PortTraits traits{
        "Port 2 received \"ACK\"",
        "Port 2 received \"NAK\"",
        "Port 2, Message acknowledged",
        "Port 2 received \"Poll\"",
        200,
        "Poll Timer 2 expired, send poll string",
        false,
        "Port 2, Comm ",
        "Port 2, Comm ",
    };
    return traits;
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

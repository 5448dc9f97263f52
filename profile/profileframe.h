#pragma once

#include <QByteArray>
#include <QString>

// How the link frames a profile's port: where a message ends, which bytes it drops, whether
// ACK, NAK and "S" are bytes of a message, and the line's flow control. The default is how a
// port without a profile frames: to CR, LF dropped, ACK, NAK and Port 2's "S" by name,
// XON/XOFF.
struct ProfileFrame
{
    enum class End { Byte, CrLf, Idle };
    enum class Flow { XonXoff, None };

    End end = End::Byte;
    // Where a message ends, for End::Byte.
    char endByte = '\r';
    // A message is the bytes before a gap this long, for End::Idle.
    int idleMs = 0;
    // Left out of messages wherever they come: LF when messages end at CR, CR when they end
    // at LF.
    QByteArray dropped = QByteArrayLiteral("\n");
    bool controlBytesAsData = false;
    Flow flow = Flow::XonXoff;

    bool isDefault() const { return *this == ProfileFrame(); }
    // "messages end at LF, CR dropped; ACK, NAK and S are data; no flow control"
    QString describe() const;
    bool operator==(const ProfileFrame& other) const;
    bool operator!=(const ProfileFrame& other) const { return !(*this == other); }
};

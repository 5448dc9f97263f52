#include "profileframe.h"

namespace {

QString byteName(char byte)
{
    switch (byte) {
    case '\r':
        return QStringLiteral("CR");
    case '\n':
        return QStringLiteral("LF");
    default:
        break;
    }
    const auto code = uchar(byte);
    if (code > 0x20 && code < 0x7F)
        return QStringLiteral("\"%1\"").arg(QLatin1Char(byte));
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

QString ProfileFrame::describe() const
{
    QString text;
    switch (end) {
    case End::Byte:
        text = QStringLiteral("messages end at ") + byteName(endByte);
        break;
    case End::CrLf:
        text = QStringLiteral("messages end at CR LF");
        break;
    case End::Idle:
        text = QStringLiteral("messages end after %1 ms without a byte").arg(idleMs);
        break;
    }
    for (char byte : dropped)
        text += QStringLiteral(", ") + byteName(byte) + QStringLiteral(" dropped");
    text += controlBytesAsData ? QStringLiteral("; ACK, NAK and S are data")
                               : QStringLiteral("; ACK, NAK and S by name");
    text +=
        flow == Flow::XonXoff ? QStringLiteral("; XON/XOFF") : QStringLiteral("; no flow control");
    return text;
}

bool ProfileFrame::operator==(const ProfileFrame& other) const
{
    return end == other.end && endByte == other.endByte && idleMs == other.idleMs &&
           dropped == other.dropped && controlBytesAsData == other.controlBytesAsData &&
           flow == other.flow;
}

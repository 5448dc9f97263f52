#include "portchannel.h"

#include "tvacomm.h"

// How a port that plays a profile frames what it reads, and sends what the profile replies:
// the same channel, the profile's rules for where a message ends.

void PortChannel::setProfile(const Profile& profile)
{
    m_profile.setProfile(profile);
    // A binary protocol's 0x11 and 0x13 are data; every other port keeps XON/XOFF.
    const bool none =
        m_profile.active() && m_profile.profile().frame().flow == ProfileFrame::Flow::None;
    port->setFlowControl(none ? fcNone : fcXonXoff);
}

void PortChannel::takeFramedBytes(int count)
{
    const ProfileFrame& frame = m_profile.profile().frame();
    for (int pass = 0; pass < count; ++pass) {
        char byte;
        if (!port->ReadChar(byte))
            continue;
        if (!frame.controlBytesAsData) {
            if (byte == WireByte::ACK) {
                say(LinkEvent::Kind::PeerAck);
                continue;
            }
            if (byte == WireByte::NAK) {
                say(LinkEvent::Kind::PeerNak);
                continue;
            }
            if (byte == WireByte::Poll && !traits.pollLine.isEmpty()) {
                say(LinkEvent::Kind::PeerPoll);
                continue;
            }
        }
        if (frame.dropped.contains(byte))
            continue;
        switch (frame.end) {
        case ProfileFrame::End::Byte:
            if (byte == frame.endByte)
                endMessage();
            else
                messageBuffer.append(byte);
            break;
        case ProfileFrame::End::CrLf:
            messageBuffer.append(byte);
            if (messageBuffer.endsWith("\r\n")) {
                messageBuffer.chop(2);
                endMessage();
            }
            break;
        case ProfileFrame::End::Idle:
            messageBuffer.append(byte);
            break;
        }
    }
    // A frame of a binary protocol ends where the bytes pause.
    if (frame.end == ProfileFrame::End::Idle && !messageBuffer.isEmpty())
        m_idleTimer.start(frame.idleMs);
}

void PortChannel::sendReply(const QString& named, const QByteArray& bytes)
{
    // What the profile gives a message no rule takes is named so.
    const QString rule = named.isEmpty() ? QStringLiteral("unmatched") : named;
    // Said waiting once, then sent or not sent once, as an answer is.
    const auto settled = std::make_shared<bool>(false);
    const qint64 atOnce =
        write(bytes, TrafficMark::Reply, [this, rule, bytes, settled](qsizetype index, bool sent) {
            if (*settled || (sent && index + 1 < bytes.size()))
                return;
            *settled = true;
            sayReply(sent ? LinkEvent::Kind::ReplySent : LinkEvent::Kind::ReplyNotSent, rule,
                     bytes);
        });
    if (atOnce < 0) {
        *settled = true;
        sayReply(LinkEvent::Kind::ReplyNotSent, rule, bytes);
    } else if (atOnce == bytes.size()) {
        *settled = true;
        sayReply(LinkEvent::Kind::ReplySent, rule, bytes);
    } else if (!*settled) {
        sayReply(LinkEvent::Kind::ReplyWaiting, rule, bytes);
    }
}

void PortChannel::sayReply(LinkEvent::Kind kind, const QString& rule, const QByteArray& bytes)
{
    LinkEvent reply = eventOf(kind);
    reply.rule = rule;
    reply.bytes = bytes;
    say(reply);
}

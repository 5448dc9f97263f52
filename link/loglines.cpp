#include "loglines.h"

#include "answerrules.h"
#include "eventlog.h"
#include "linkevents.h"
#include "porttraits.h"

namespace {

// How the lines name a byte the port sends.
const char* byteName(const LinkEvent& event)
{
    switch (event.kind) {
    case LinkEvent::Kind::PollSent:
    case LinkEvent::Kind::PollWaiting:
    case LinkEvent::Kind::PollNotSent:
        return "Poll";
    default:
        return event.answer == "NAK" ? "Nak" : "Ack";
    }
}

} // namespace

void LogLines::add(EventLog& log, const PortTraits& traits, const LinkEvent& event)
{
    using Kind = LinkEvent::Kind;
    using Origin = LinkEvent::Origin;
    switch (event.kind) {
    case Kind::MessageReceived:
        log.AddLine(event.bytes);
        break;
    case Kind::AnswerSent:
        if (event.origin == Origin::Operator)
            log.AddLine(traits.line("Ack sent"));
        else if (event.answer == "NAK")
            log.AddLine(traits.line("Message answered with NAK"));
        else
            log.AddLine(traits.acknowledgedLine);
        break;
    case Kind::PollSent:
        // The expiry line said the poll is sent; only a late one needs a line of its own.
        if (event.origin != Origin::Countdown || event.waited)
            log.AddLine(traits.line("Poll sent"));
        break;
    case Kind::AnswerWaiting:
    case Kind::PollWaiting:
        log.AddLine(traits.line(byteName(event)) + " waiting for the peer's XON");
        break;
    case Kind::AnswerNotSent:
    case Kind::PollNotSent:
        log.AddLine(traits.line(byteName(event)) + " not sent");
        break;
    case Kind::OutputDropped:
        log.AddLine(traits.line("") + QByteArray::number(event.count) +
                    (event.count == 1 ? " byte" : " bytes") + " held by the device not sent");
        break;
    case Kind::NotAnswered:
        log.AddLine(traits.line("Message not answered"));
        break;
    // The reply's own bytes, as a message's are: the window writes its control bytes out.
    case Kind::ReplySent:
        log.AddLine(traits.line("Replied \"") + event.bytes + '"');
        break;
    case Kind::ReplyWaiting:
        log.AddLine(traits.line("Reply waiting for the peer's XON: \"") + event.bytes + '"');
        break;
    case Kind::ReplyNotSent:
        log.AddLine(traits.line("Reply not sent: \"") + event.bytes + '"');
        break;
    // The operator's own bytes, as a reply's are.
    case Kind::BytesSent:
        log.AddLine(traits.line("Sent \"") + event.bytes + '"');
        break;
    case Kind::BytesWaiting:
        log.AddLine(traits.line("Bytes waiting for the peer's XON: \"") + event.bytes + '"');
        break;
    case Kind::BytesNotSent:
        log.AddLine(traits.line("Bytes not sent: \"") + event.bytes + '"');
        break;
    case Kind::PeerAck:
        log.AddLine(traits.ackLine);
        break;
    case Kind::PeerNak:
        log.AddLine(traits.nakLine);
        break;
    case Kind::PeerPoll:
        log.AddLine(traits.pollLine);
        break;
    case Kind::CountdownExpired:
        log.AddLine(traits.expiryLine);
        break;
    case Kind::Opened:
        log.AddLine(traits.openedLine(event.com));
        if (event.rules.any())
            log.AddLine(traits.line("Answer rules: ") + AnswerRule::describe(event.rules));
        if (!event.text.isEmpty())
            log.AddLine(traits.line("Profile: ") + event.text.toLocal8Bit());
        break;
    case Kind::Closed:
        log.AddLine(traits.closedLine(event.com));
        break;
    case Kind::Lost:
    case Kind::Back:
    case Kind::Error:
    case Kind::Notice:
    // Said on standard error and in the stream; the window's log keeps to the link.
    case Kind::SettingsMistake:
        break;
    }
}

#pragma once

#include "linkevents.h"

#include <QList>
#include <QStringList>
#include <algorithm>

// Keeps every link event, and gives each as one short text to compare: its kind, then what
// it carries ("MessageReceived HELLO", "AnswerSent ACK", "Opened COM2", "OutputDropped 3").
class RecordingEvents : public LinkEvents
{
public:
    void record(const LinkEvent& event) override { events.append(event); }

    QStringList texts() const
    {
        QStringList out;
        for (const LinkEvent& e : events) {
            // The parts follow in a fixed order: bytes, answer, COM number, count. Empty and zero
            // parts are left out, so bytes "A" with com 2 and count 3 give the kind, then "A COM2
            // 3".
            QString text = QString::fromLatin1(name(e.kind));
            // Latin-1 turns each byte into one character, so control bytes and invalid UTF-8 still
            // compare exactly.
            if (!e.bytes.isEmpty())
                text += u' ' + QString::fromLatin1(e.bytes);
            if (!e.answer.isEmpty())
                text += u' ' + QString::fromLatin1(e.answer);
            if (e.com != 0)
                text += QStringLiteral(" COM%1").arg(e.com);
            if (e.count != 0)
                text += QStringLiteral(" %1").arg(e.count);
            out.append(text);
        }
        return out;
    }

    // Every event of one port names it.
    bool allOnPort(int port) const
    {
        // Also true when nothing was recorded, so a test that needs events must check for them
        // separately.
        return std::all_of(events.begin(), events.end(),
                           [port](const LinkEvent& e) { return e.port == port; });
    }

    QList<LinkEvent> events;

private:
    static const char* name(LinkEvent::Kind kind)
    {
        using K = LinkEvent::Kind;
        switch (kind) {
        case K::MessageReceived:
            return "MessageReceived";
        case K::AnswerSent:
            return "AnswerSent";
        case K::AnswerWaiting:
            return "AnswerWaiting";
        case K::AnswerNotSent:
            return "AnswerNotSent";
        case K::NotAnswered:
            return "NotAnswered";
        case K::ReplySent:
            return "ReplySent";
        case K::ReplyWaiting:
            return "ReplyWaiting";
        case K::ReplyNotSent:
            return "ReplyNotSent";
        case K::BytesSent:
            return "BytesSent";
        case K::BytesWaiting:
            return "BytesWaiting";
        case K::BytesNotSent:
            return "BytesNotSent";
        case K::PeerAck:
            return "PeerAck";
        case K::PeerNak:
            return "PeerNak";
        case K::PeerPoll:
            return "PeerPoll";
        case K::PollSent:
            return "PollSent";
        case K::PollWaiting:
            return "PollWaiting";
        case K::PollNotSent:
            return "PollNotSent";
        case K::OutputDropped:
            return "OutputDropped";
        case K::CountdownExpired:
            return "CountdownExpired";
        case K::Opened:
            return "Opened";
        case K::Closed:
            return "Closed";
        case K::Lost:
            return "Lost";
        case K::Back:
            return "Back";
        case K::Error:
            return "Error";
        case K::Notice:
            return "Notice";
        case K::SettingsMistake:
            return "SettingsMistake";
        }
        return "?";
    }
};

#pragma once

#include "settingscheck.h"
#include "settingsfile.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// One thing that happened on the link. The link makes it once; each output says it in its
// own words: the window's log (loglines.h) for the operator, the --events stream
// (eventstream.h) for a machine.
struct LinkEvent
{
    enum class Kind {
        MessageReceived, // bytes: the message
        AnswerSent,      // answer: "ACK" or "NAK"; it has gone out
        AnswerWaiting,   // answer: held in the port's output queue (the peer's XOFF)
        AnswerNotSent,   // answer: it could not go out (port closed or lost first)
        NotAnswered,     // an answer rule dropped it
        ReplySent,       // bytes: a profile's reply; rule: whose; it has gone out
        ReplyWaiting,    // bytes, rule: held in the port's output queue (the peer's XOFF)
        ReplyNotSent,    // bytes, rule: it could not go out (port closed or lost first)
        BytesSent,       // bytes: the operator's own, sent through the control channel
        BytesWaiting,    // bytes: held in the port's output queue (the peer's XOFF)
        BytesNotSent,    // bytes: they could not go out (port closed or lost first)
        PeerAck,
        PeerNak,
        PeerPoll,
        PollSent,
        PollWaiting, // held in the port's output queue (the peer's XOFF)
        PollNotSent,
        OutputDropped, // count: the last bytes said sent, dropped by the device at a close
        CountdownExpired,
        Opened, // com: the COM port number; rules: the answer rules in force
        Closed,
        Lost,
        Back,
        Error,           // text and cause
        Notice,          // text and cause: information, no error; the link goes on
        SettingsMistake, // mistake
    };

    // Why an answer or a poll went out: a message's answer, the operator's Send Ack or
    // Send Poll, or the countdown's expiry.
    enum class Origin { Message, Operator, Countdown };

    Kind kind;
    // 1 or 2; 0 for an event of no one port (an error of the log file, say).
    int port = 0;
    QByteArray bytes;
    QByteArray answer;
    int com = 0;
    qint64 count = 0;
    QString text;
    QString cause;
    // The profile's rule that took a message or made a reply; empty for none.
    QString rule;
    Origin origin = Origin::Message;
    // Sent only after waiting in the port's output queue for the peer's XON.
    bool waited = false;
    // The answer rules on at an opening.
    AnswerRules rules;
    // Shared: events are copied often, and this is rare.
    std::shared_ptr<const SettingsMistake> mistake;
};

// Where link events go. Without --events nobody listens and nothing is made.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    virtual void record(const LinkEvent& event) = 0;
};

// One event to every listener: the --events stream, the control channel's clients. A
// listener is added while it listens and taken away after, so one that does not cost
// nothing.
class LinkEventFanOut : public LinkEvents
{
public:
    void add(LinkEvents* listener);
    void remove(LinkEvents* listener);
    bool empty() const { return m_listeners.empty(); }
    void record(const LinkEvent& event) override;

private:
    std::vector<LinkEvents*> m_listeners;
};

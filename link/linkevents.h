#pragma once

#include <QByteArray>
#include <QString>

// One thing that happened on the link, as a machine reads it (the --events stream). The
// window's log says the same in the operator's words.
struct LinkEvent
{
    enum class Kind {
        MessageReceived, // bytes: the message
        AnswerSent,      // answer: "ACK" or "NAK"; it has gone out
        AnswerWaiting,   // answer: held in the port's output queue (the peer's XOFF)
        AnswerNotSent,   // answer: it could not go out (port closed or lost first)
        NotAnswered,     // an answer rule dropped it
        PeerAck,
        PeerNak,
        PeerPoll,
        PollSent,
        PollWaiting, // held in the port's output queue (the peer's XOFF)
        PollNotSent,
        CountdownExpired,
        Opened, // com: the COM port number
        Closed,
        Lost,
        Back,
        Error, // text and cause
    };

    Kind kind;
    // 1 or 2; 0 for an event of no one port (an error of the log file, say).
    int port = 0;
    QByteArray bytes;
    QByteArray answer;
    int com = 0;
    QString text;
    QString cause;
};

// Where link events go. Without --events nobody listens and nothing is made.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    virtual void record(const LinkEvent& event) = 0;
};

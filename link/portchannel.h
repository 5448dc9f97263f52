#pragma once

#include "linkevents.h"
#include "porttraits.h"
#include "settingsfile.h"
#include "wirebyte.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <deque>

class EventLog;
class TTimer;
class TVaComm;

// One port's side of the link: the bytes of the message being received, whether a message
// was acknowledged since the countdown last looked, and the countdown itself. Each thing
// that happens is made once, as a LinkEvent, and said by every output: the log it was made
// with, and the LinkEvents set, if any.
class PortChannel : public QObject
{
    Q_OBJECT

public:
    // Seconds to the first poll.
    static constexpr int CountdownStart = 60;

    PortChannel(const PortTraits& traits, TVaComm* port, TTimer* timer, EventLog& log);
    ~PortChannel() override;

    // Handles one receive event of `count` waiting bytes.
    void receive(int count);
    // The port opened or closed: its line, naming the COM port it has.
    void opened();
    void closed();
    // Send Ack and Send Poll on this port.
    void sendAck();
    void sendPoll();
    // The poll of an expired countdown: logged only when it does not go out at once.
    void pollOnExpiry();

    // Seconds to the next poll, as the window shows them.
    int countdown() const { return m_countdown; }
    void setCountdown(int count);

    // Answers the Delay rule may hold back at once. At the bound the port reads no more and
    // the line's flow control holds the peer, until half of them have gone out.
    static constexpr qsizetype DelayedBound = 4096;
    qsizetype delayedAnswers() const { return qsizetype(m_delayed.size()); }

    // How this port answers messages from its next opening on.
    void setAnswerRules(const AnswerRules& rules) { m_rules = rules; }
    // nullptr: only the log hears of events.
    void setEvents(LinkEvents* events) { m_events = events; }
    // An event of this port, naming its COM port where the event is about the port itself.
    LinkEvent eventOf(LinkEvent::Kind kind) const;
    // Hands the event to the log, in the port's words, and to the LinkEvents set.
    void say(const LinkEvent& event) const;
    void say(LinkEvent::Kind kind) const { say(eventOf(kind)); }

    const PortTraits& traits;
    TVaComm* const port;
    TTimer* const timer;
    EventLog& log;
    QByteArray messageBuffer;
    bool pollReset = false;

signals:
    void countdownChanged(int count);

private:
    using Origin = LinkEvent::Origin;

    struct Delayed
    {
        QDeadlineTimer due;
        char answer;
    };

    void endMessage();
    // Hands the byte to the port and says what became of it: sent, waiting, or not sent.
    void send(char byte, Origin origin);
    void settle(char byte, Origin origin, bool sent, bool atOnce);
    void sendDueAnswer();
    void portLostChanged();
    void portBack();

    LinkEvents* m_events = nullptr;
    AnswerRules m_rules;
    // Messages since the port opened, for the answer rules.
    qint64 m_messages = 0;
    int m_countdown = CountdownStart;
    // Answers held back by the Delay rule, oldest first; all have the same delay, so they
    // fall due in this order.
    std::deque<Delayed> m_delayed;
    QTimer m_delayTimer;
};

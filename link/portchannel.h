#pragma once

#include "linkevents.h"
#include "porttraits.h"
#include "profilerun.h"
#include "settingsfile.h"
#include "wirebyte.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <variant>
#include <vector>

class EventLog;
class TTimer;
class TVaComm;
enum class TrafficMark : unsigned char;

// One port's side of the link: the bytes of the message being received, whether a message
// was acknowledged since the countdown last looked, and the countdown itself. Each thing
// that happens is made once, as a LinkEvent, and said by every output: the log it was made
// with, and the LinkEvents set, if any.
class PortChannel : public QObject
{
    Q_OBJECT

public:
    // Seconds to the first poll, unless the run sets its own.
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
    // The operator's own bytes, in one write, said as sent, waiting or not sent. Returns
    // which of the three was said at once.
    LinkEvent::Kind sendBytes(const QByteArray& bytes);

    // Seconds to the next poll, as the window shows them.
    int countdown() const { return m_countdown; }
    void setCountdown(int count);
    // Where the count starts, and starts again one below after a message. Setting it sets
    // the count too: it is the run's, set before the port opens.
    int countdownStart() const { return m_countdownStart; }
    void setCountdownStart(int seconds);

    // Answers the Delay rule may hold back at once. At the bound the port reads no more and
    // the line's flow control holds the peer, until half of them have gone out.
    static constexpr qsizetype DelayedBound = 4096;
    qsizetype delayedAnswers() const { return qsizetype(m_delayed.size()); }

    // How this port answers messages from its next opening on.
    void setAnswerRules(const AnswerRules& rules) { m_rules = rules; }
    // The same from the next message on, counted from here as from an opening, so that
    // whoever changed them knows which message gets what.
    void changeAnswerRules(const AnswerRules& rules);
    const AnswerRules& answerRules() const { return m_rules; }
    // The device this port plays from its next opening on; Profile() for none.
    void setProfile(const Profile& profile);
    // The same from the next message on: an open port starts the profile afresh now.
    void changeProfile(const Profile& profile);
    const ProfileRun& profileRun() const { return m_profile; }
    ProfileRun& profileRun() { return m_profile; }

    // What the port has done since the program started.
    struct Counts
    {
        qint64 messages = 0;
        // Answers (ACK or NAK) to messages that went out, and the operator's.
        qint64 answers = 0;
        qint64 polls = 0;
        qint64 replies = 0;
        // Writes of the operator's own bytes that went out.
        qint64 sends = 0;
        qint64 peerAcks = 0;
        qint64 peerNaks = 0;
        qint64 peerPolls = 0;
    };
    const Counts& counts() const { return m_counts; }
    // Opened and not closed since (a lost port is closed).
    bool isOpen() const { return m_open; }
    // nullptr: only the log hears of events.
    void setEvents(LinkEvents* events) { m_events = events; }
    // An event of this port, naming its COM port where the event is about the port itself.
    LinkEvent eventOf(LinkEvent::Kind kind) const;
    // Hands the event to the log, in the port's words, and to the LinkEvents set.
    void say(const LinkEvent& event);
    void say(LinkEvent::Kind kind) { say(eventOf(kind)); }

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

    // What a receive event brought, kept until the event's answers are written: an event,
    // said as it is, or an answer, said as what became of it.
    using Gathered = std::variant<LinkEvent, char>;

    // The bytes of a receive event, one by one.
    void takeBytes(int count);
    // The same, framed as the port's profile says (portframing.cpp).
    void takeFramedBytes(int count);
    // A profile's reply handed to the port, and said as what it became.
    void sendReply(const QString& rule, const QByteArray& bytes);
    void sayReply(LinkEvent::Kind kind, const QString& rule, const QByteArray& bytes);
    void endMessage();
    // Holds the answer back by the Delay rule.
    void delay(char answer);
    // Hands the byte to the port and says what became of it: sent, waiting, or not sent.
    void send(char byte, Origin origin);
    // Hands the bytes to the port in one write: how many went out at once, or -1 when the
    // port is closed. `later(index, sent)` tells what became of each of the others; `mark`
    // tells whoever watches the traffic what the bytes are.
    qint64 write(const QByteArray& bytes, TrafficMark mark,
                 std::function<void(qsizetype, bool)> later);
    // Says what became of the byte at `index` of a write that sent `atOnce` at once.
    void sayHandedOver(char byte, Origin origin, qint64 atOnce, qsizetype index);
    // A port that pauses after each answer answers each message on its own, and so does
    // one that plays a profile: its replies follow each message's answer.
    bool gathers() const { return traits.pauseAfterAckMs == 0 && !m_profile.active(); }
    // Said at once, or gathered in its place while the event's answers are.
    void sayInTurn(const LinkEvent& event);
    // Writes the answers gathered in one write, then says all that was gathered, in order.
    void sendGathered();
    // Says all that was gathered, each answer as handed over by a write that sent `atOnce`
    // of them at once; with -1, as not sent.
    void sayGathered(qint64 atOnce);
    void settle(char byte, Origin origin, bool sent, bool atOnce);
    void sendDueAnswer();
    void portLostChanged();
    void portBack();

    void count(LinkEvent::Kind kind);
    void sayBytes(LinkEvent::Kind kind, const QByteArray& bytes);

    LinkEvents* m_events = nullptr;
    AnswerRules m_rules;
    Counts m_counts;
    // Opened and not closed since: what a lost device is lost from.
    bool m_open = false;
    // Messages since the port opened or its rules changed, for the answer rules.
    qint64 m_messages = 0;
    int m_countdownStart = CountdownStart;
    int m_countdown = CountdownStart;
    // Answers held back by the Delay rule, oldest first; none falls due before the one ahead
    // of it, so they go in this order.
    std::deque<Delayed> m_delayed;
    // What the receive event being handled brought, from its first message on: the answers
    // go out together when it ends (a write per message would cost more than the rest of
    // the message), and then each message is said with its answer.
    std::vector<Gathered> m_gathered;
    QTimer m_delayTimer;
    ProfileRun m_profile;
    // A frame that ends at a gap in the bytes ends when this runs out.
    QTimer m_idleTimer;
};

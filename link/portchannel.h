#pragma once

#include "linkevents.h"
#include "settingsfile.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <deque>

class EventLog;
class TTimer;
class TVaComm;

// What differs between Port 1 and Port 2: every text a port logs, and how it behaves. The
// two ports run the same code with these. Filled in field by field, by name: a dozen fields
// of the same few types, given by position, would swap unnoticed.
struct PortTraits
{
    // 1 or 2.
    int number = 0;
    // The peer's ACK and NAK, and the line after each acknowledged message.
    QByteArray ackLine;
    QByteArray nakLine;
    QByteArray acknowledgedLine;
    // Empty when "S" is ordinary text on this port.
    QByteArray pollLine;
    int pauseAfterAckMs = 0;
    QByteArray expiryLine;
    bool pollsOnExpiry = false;
    // What Send Ack and Send Poll log, when the byte went out and when it could not; Send
    // Poll only ever polls on Port 1.
    QByteArray ackSentLine;
    QByteArray ackNotSentLine;
    QByteArray pollSentLine;
    QByteArray pollNotSentLine;
    // Put before the COM port's number in the opened and closed lines.
    QByteArray openedPrefix;
    QByteArray closedPrefix;

    // "Port 1, Comm 3 Opened" when COM3 opened on Port 1.
    QByteArray openedLine(int comNumber) const;
    QByteArray closedLine(int comNumber) const;
    // "Port 2, " + what: the lines both ports word alike.
    QByteArray line(const char* what) const;

    static const PortTraits& port1();
    static const PortTraits& port2();
};

namespace WireByte {
constexpr char ACK = 0x06;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char Poll = 0x53;
} // namespace WireByte

// One port's side of the link: the bytes of the message being received, whether a message
// was acknowledged since the countdown last looked, and the countdown itself. Every line
// goes to the log it was made with; every event also to the LinkEvents set, if any.
class PortChannel : public QObject
{
    Q_OBJECT

public:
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

    // How this port answers messages from its next opening on.
    void setAnswerRules(const AnswerRules& rules) { m_rules = rules; }
    // nullptr: nobody listens, and no event is made.
    void setEvents(LinkEvents* events) { m_events = events; }
    // One event of this port, for whoever listens.
    void record(LinkEvent::Kind kind, const QByteArray& bytes = {},
                const QByteArray& answer = {}) const;

    const PortTraits& traits;
    TVaComm* const port;
    TTimer* const timer;
    EventLog& log;
    QByteArray messageBuffer;
    bool pollReset = false;

signals:
    void countdownChanged(int count);

private:
    // Why a byte goes out: what is said of it depends on that.
    enum class Purpose { Answer, SendAck, SendPoll, ExpiryPoll };

    struct Delayed
    {
        QDeadlineTimer due;
        char answer;
    };

    void endMessage();
    // Hands the byte to the port and says what became of it: sent, waiting, or not sent.
    void send(char byte, Purpose purpose);
    void settle(char byte, Purpose purpose, bool sent, bool atOnce);
    void sendDueAnswer();
    void portLostChanged();
    void portBack();

    LinkEvents* m_events = nullptr;
    AnswerRules m_rules;
    // Messages since the port opened, for the answer rules.
    qint64 m_messages = 0;
    int m_countdown;
    // Answers held back by the Delay rule, oldest first; all have the same delay, so they
    // fall due in this order.
    std::deque<Delayed> m_delayed;
    QTimer m_delayTimer;
};

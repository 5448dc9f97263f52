#include "portchannel.h"

#include "answerrules.h"
#include "eventlog.h"
#include "guard.h"
#include "pollcountdown.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QPointer>
#include <QThread>

#include <utility>

namespace {

// How the log's lines name a byte the port sends.
const char* lineName(char byte)
{
    return byte == WireByte::Poll ? "Poll" : byte == WireByte::NAK ? "Nak" : "Ack";
}

// The answer an event carries: "ACK" or "NAK"; none for a poll.
QByteArray answerName(char byte)
{
    return byte == WireByte::Poll ? QByteArray() : byte == WireByte::NAK ? "NAK" : "ACK";
}

} // namespace

const PortTraits& PortTraits::port1()
{
    static const PortTraits traits = [] {
        PortTraits t;
        t.number = 1;
        t.ackLine = "Port 1, received \"ACK\"";
        t.nakLine = "Port 1, received \"NAK\"";
        t.acknowledgedLine = "Port 1, Message acknowledged";
        t.expiryLine = "Poll Timer 1 expired, send poll string";
        t.pollsOnExpiry = true;
        t.ackSentLine = "Port 1, Ack sent";
        t.ackNotSentLine = "Port 1, Ack not sent";
        t.pollSentLine = "Port 1, Poll sent";
        t.pollNotSentLine = "Port 1, Poll not sent";
        t.openedPrefix = "Port 1, Comm ";
        t.closedPrefix = "Port 1, Com";
        return t;
    }();
    return traits;
}

const PortTraits& PortTraits::port2()
{
    static const PortTraits traits = [] {
        PortTraits t;
        t.number = 2;
        t.ackLine = "Port 2 received \"ACK\"";
        t.nakLine = "Port 2 received \"NAK\"";
        t.acknowledgedLine = "Port 2, Message acknowledged";
        t.pollLine = "Port 2 received \"Poll\"";
        t.pauseAfterAckMs = 200;
        t.expiryLine = "Poll Timer 2 expired, send poll string";
        t.ackSentLine = "Port 2, Ack sent";
        t.ackNotSentLine = "Port 2, Ack not sent";
        t.openedPrefix = "Port 2, Comm ";
        t.closedPrefix = "Port 2, Comm ";
        return t;
    }();
    return traits;
}

QByteArray PortTraits::openedLine(int comNumber) const
{
    return openedPrefix + QByteArray::number(comNumber) + " Opened";
}

QByteArray PortTraits::closedLine(int comNumber) const
{
    return closedPrefix + QByteArray::number(comNumber) + " Closed";
}

QByteArray PortTraits::line(const char* what) const
{
    return "Port " + QByteArray::number(number) + ", " + what;
}

PortChannel::PortChannel(const PortTraits& traits, TVaComm* port, TTimer* timer, EventLog& log)
    : traits(traits), port(port), timer(timer), log(log), m_countdown(PollCountdown::Start)
{
    m_delayTimer.setSingleShot(true);
    m_delayTimer.setTimerType(Qt::PreciseTimer);
    bindGuarded(&m_delayTimer, &QTimer::timeout, this, [this] { sendDueAnswer(); });
    // Lost and back are seen here whatever found them: a receive event, a write, the
    // device watch.
    bindGuarded(port, &TVaComm::lostChanged, this, [this] { portLostChanged(); });
    bindGuarded(port, &TVaComm::reopened, this, [this] { portBack(); });
}

PortChannel::~PortChannel() = default;

void PortChannel::record(LinkEvent::Kind kind, const QByteArray& bytes,
                         const QByteArray& answer) const
{
    if (!m_events)
        return;
    LinkEvent event{};
    event.kind = kind;
    event.port = traits.number;
    event.bytes = bytes;
    event.answer = answer;
    switch (kind) {
    case LinkEvent::Kind::Opened:
    case LinkEvent::Kind::Closed:
    case LinkEvent::Kind::Lost:
    case LinkEvent::Kind::Back:
        event.com = port->PortNum();
        break;
    default:
        break;
    }
    m_events->record(event);
}

void PortChannel::setCountdown(int count)
{
    m_countdown = count;
    emit countdownChanged(count);
}

void PortChannel::opened()
{
    log.AddLine(traits.openedLine(port->PortNum()));
    // The rules count from each opening, so a test knows which message gets what.
    m_messages = 0;
    if (m_rules.any())
        log.AddLine(traits.line("Answer rules: ") + AnswerRule::describe(m_rules));
    record(LinkEvent::Kind::Opened);
}

void PortChannel::closed()
{
    // Answers still held back can no longer go out; a fragment would otherwise become the
    // start of the first message after a reopen.
    m_delayTimer.stop();
    for (const Delayed& delayed : std::exchange(m_delayed, {}))
        settle(delayed.answer, Purpose::Answer, false, false);
    messageBuffer.clear();
    log.AddLine(traits.closedLine(port->PortNum()));
    record(LinkEvent::Kind::Closed);
}

void PortChannel::portLostChanged()
{
    if (!port->lost())
        return;
    // A port without its device counts down no more, as after Shutdown, until it is back.
    timer->setEnabled(false);
    messageBuffer.clear();
    record(LinkEvent::Kind::Lost);
}

void PortChannel::portBack()
{
    timer->setEnabled(true);
    record(LinkEvent::Kind::Back);
}

void PortChannel::sendAck()
{
    send(WireByte::ACK, Purpose::SendAck);
}

void PortChannel::sendPoll()
{
    send(WireByte::Poll, Purpose::SendPoll);
}

void PortChannel::pollOnExpiry()
{
    send(WireByte::Poll, Purpose::ExpiryPoll);
}

void PortChannel::send(char byte, Purpose purpose)
{
    if (!port->Active()) {
        settle(byte, purpose, false, true);
        return;
    }
    // Held by the peer, the byte waits in the port's own queue and nothing else waits with
    // it; what became of it is said when it is known. The channel may be gone by then.
    const QPointer<PortChannel> self(this);
    const bool atOnce = port->WriteChar(byte, [self, byte, purpose](bool sent) {
        if (self)
            self->settle(byte, purpose, sent, false);
    });
    if (atOnce) {
        settle(byte, purpose, true, true);
        return;
    }
    log.AddLine(traits.line(lineName(byte)) + " waiting for the peer's XON");
    record(byte == WireByte::Poll ? LinkEvent::Kind::PollWaiting : LinkEvent::Kind::AnswerWaiting,
           {}, answerName(byte));
}

void PortChannel::settle(char byte, Purpose purpose, bool sent, bool atOnce)
{
    const bool poll = byte == WireByte::Poll;
    const bool nak = byte == WireByte::NAK;
    const QByteArray answer = answerName(byte);
    if (!sent) {
        log.AddLine(traits.line(lineName(byte)) + " not sent");
        record(poll ? LinkEvent::Kind::PollNotSent : LinkEvent::Kind::AnswerNotSent, {}, answer);
        return;
    }
    switch (purpose) {
    case Purpose::Answer:
        log.AddLine(nak ? traits.line("Message answered with NAK") : traits.acknowledgedLine);
        // Only an ACK that has gone out restarts the countdown.
        if (!nak)
            pollReset = true;
        break;
    case Purpose::SendAck:
        log.AddLine(traits.ackSentLine);
        break;
    case Purpose::ExpiryPoll:
        // The expiry line said it is sent; only a late one needs a line of its own.
        if (!atOnce)
            log.AddLine(traits.line("Poll sent"));
        break;
    case Purpose::SendPoll:
        log.AddLine(traits.pollSentLine);
        break;
    }
    record(poll ? LinkEvent::Kind::PollSent : LinkEvent::Kind::AnswerSent, {}, answer);
}

void PortChannel::sendDueAnswer()
{
    if (m_delayed.empty())
        return;
    const char answer = m_delayed.front().answer;
    m_delayed.pop_front();
    // The next one is set going first: a write that raises must not strand it.
    if (!m_delayed.empty())
        m_delayTimer.start(std::max<qint64>(0, m_delayed.front().due.remainingTime()));
    send(answer, Purpose::Answer);
}

void PortChannel::endMessage()
{
    // Taken out of the buffer first: a message whose answer fails is not glued to the next.
    const QByteArray message = std::exchange(messageBuffer, QByteArray());
    log.AddLine(message);
    record(LinkEvent::Kind::MessageReceived, message);

    const AnswerRule::Answer answer = AnswerRule::answerFor(m_rules, ++m_messages);
    if (answer == AnswerRule::Answer::None) {
        log.AddLine(traits.line("Message not answered"));
        record(LinkEvent::Kind::NotAnswered);
        return;
    }
    const char byte = answer == AnswerRule::Answer::Nak ? WireByte::NAK : WireByte::ACK;
    if (m_rules.delayMs > 0) {
        // A timer, not a wait: the other port and the countdowns go on meanwhile.
        m_delayed.push_back({QDeadlineTimer(m_rules.delayMs, Qt::PreciseTimer), byte});
        if (!m_delayTimer.isActive())
            m_delayTimer.start(std::max<qint64>(0, m_delayed.front().due.remainingTime()));
    } else {
        send(byte, Purpose::Answer);
    }
    // The peer expects this port to be slow: the whole program waits, as it always has,
    // before it looks at the next byte.
    if (traits.pauseAfterAckMs > 0)
        QThread::msleep(traits.pauseAfterAckMs);
}

void PortChannel::receive(int count)
{
    // The countdown's period starts again when the event is over. A read error leaves the
    // timer stopped until the next event or a restart.
    timer->setEnabled(false);
    for (int pass = 0; pass < count; ++pass) {
        char byte;
        if (!port->ReadChar(byte))
            continue;
        switch (byte) {
        case WireByte::ACK:
            log.AddLine(traits.ackLine);
            record(LinkEvent::Kind::PeerAck);
            break;
        case WireByte::NAK:
            log.AddLine(traits.nakLine);
            record(LinkEvent::Kind::PeerNak);
            break;
        case WireByte::LF:
            break;
        case WireByte::CR:
            endMessage();
            break;
        default:
            if (byte == WireByte::Poll && !traits.pollLine.isEmpty()) {
                log.AddLine(traits.pollLine);
                record(LinkEvent::Kind::PeerPoll);
            } else {
                messageBuffer.append(byte);
            }
        }
    }
    timer->setEnabled(true);
}

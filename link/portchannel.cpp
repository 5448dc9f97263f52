#include "portchannel.h"

#include "answerrules.h"
#include "errordisplay.h"
#include "guard.h"
#include "loglines.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QPointer>
#include <QThread>

#include <utility>

namespace {

// The answer an event carries: "ACK" or "NAK"; none for a poll.
QByteArray answerName(char byte)
{
    return byte == WireByte::Poll  ? QByteArray()
           : byte == WireByte::NAK ? QByteArrayLiteral("NAK")
                                   : QByteArrayLiteral("ACK");
}

} // namespace

PortChannel::PortChannel(const PortTraits& traits, TVaComm* port, TTimer* timer, EventLog& log)
    : traits(traits), port(port), timer(timer), log(log),
      m_profile([this](const QString& rule, const QByteArray& bytes) { sendReply(rule, bytes); },
                [this](const QString& rule, const QByteArray& bytes) {
                    sayReply(LinkEvent::Kind::ReplyNotSent, rule, bytes);
                })
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    bindGuarded(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (!messageBuffer.isEmpty())
            endMessage();
    });
    m_delayTimer.setSingleShot(true);
    m_delayTimer.setTimerType(Qt::PreciseTimer);
    bindGuarded(&m_delayTimer, &QTimer::timeout, this, [this] { sendDueAnswer(); });
    // Lost and back are seen here whatever found them: a receive event, a write, the
    // device watch.
    bindGuarded(port, &TVaComm::lostChanged, this, [this] { portLostChanged(); });
    bindGuarded(port, &TVaComm::reopened, this, [this] { portBack(); });
    // A port that opened only once its server was reached counts down from then.
    bindGuarded(port, &TVaComm::openedLater, this, [this] { this->timer->setEnabled(true); });
    bindGuarded(port, &TVaComm::outputDropped, this, [this](qint64 count) {
        LinkEvent dropped = eventOf(LinkEvent::Kind::OutputDropped);
        dropped.count = count;
        say(dropped);
    });
}

PortChannel::~PortChannel() = default;

LinkEvent PortChannel::eventOf(LinkEvent::Kind kind) const
{
    LinkEvent event{};
    event.kind = kind;
    event.port = traits.number;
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
    return event;
}

void PortChannel::say(const LinkEvent& event)
{
    count(event.kind);
    LogLines::add(log, traits, event);
    if (m_events)
        m_events->record(event);
}

void PortChannel::count(LinkEvent::Kind kind)
{
    using Kind = LinkEvent::Kind;
    switch (kind) {
    case Kind::MessageReceived:
        ++m_counts.messages;
        break;
    case Kind::AnswerSent:
        ++m_counts.answers;
        break;
    case Kind::PollSent:
        ++m_counts.polls;
        break;
    case Kind::ReplySent:
        ++m_counts.replies;
        break;
    case Kind::BytesSent:
        ++m_counts.sends;
        break;
    case Kind::PeerAck:
        ++m_counts.peerAcks;
        break;
    case Kind::PeerNak:
        ++m_counts.peerNaks;
        break;
    case Kind::PeerPoll:
        ++m_counts.peerPolls;
        break;
    default:
        break;
    }
}

void PortChannel::changeAnswerRules(const AnswerRules& rules)
{
    m_rules = rules;
    m_messages = 0;
}

void PortChannel::changeProfile(const Profile& profile)
{
    setProfile(profile);
    if (!m_open)
        return;
    // What is half received was framed by the profile before: it is no message of this one.
    messageBuffer.clear();
    m_idleTimer.stop();
    m_profile.opened();
}

void PortChannel::setCountdown(int count)
{
    m_countdown = count;
    emit countdownChanged(count);
}

void PortChannel::setCountdownStart(int seconds)
{
    m_countdownStart = seconds;
    setCountdown(seconds);
}

void PortChannel::opened()
{
    m_open = true;
    // The rules count from each opening, so a test knows which message gets what.
    m_messages = 0;
    LinkEvent opened = eventOf(LinkEvent::Kind::Opened);
    opened.rules = m_rules;
    // The device it plays, by the profile's file.
    if (m_profile.active())
        opened.text = m_profile.profile().path();
    say(opened);
    m_profile.opened();
}

void PortChannel::closed()
{
    // Answers still held back can no longer go out; a fragment would otherwise become the
    // start of the first message after a reopen.
    sayGathered(-1);
    m_delayTimer.stop();
    for (const Delayed& delayed : std::exchange(m_delayed, {}))
        settle(delayed.answer, Origin::Message, false, false);
    m_idleTimer.stop();
    m_profile.closed();
    port->holdInput(false);
    messageBuffer.clear();
    m_open = false;
    say(LinkEvent::Kind::Closed);
}

void PortChannel::portLostChanged()
{
    if (!port->lost())
        return;
    // What the receive event under way brought is said first: its answers cannot go out.
    sayGathered(-1);
    m_idleTimer.stop();
    m_profile.closed();
    // A port without its device counts down no more, as after Shutdown, until it is back.
    timer->setEnabled(false);
    messageBuffer.clear();
    // Only an open port loses its device; one that was missing when it was to open is
    // waited for all the same, and says so by its error.
    if (m_open)
        say(LinkEvent::Kind::Lost);
}

void PortChannel::portBack()
{
    timer->setEnabled(true);
    say(LinkEvent::Kind::Back);
}

void PortChannel::sendAck()
{
    send(WireByte::ACK, Origin::Operator);
}

void PortChannel::sendPoll()
{
    send(WireByte::Poll, Origin::Operator);
}

void PortChannel::pollOnExpiry()
{
    send(WireByte::Poll, Origin::Countdown);
}

LinkEvent::Kind PortChannel::sendBytes(const QByteArray& bytes)
{
    // Said waiting once, then sent or not sent once, as a reply is.
    const auto settled = std::make_shared<bool>(false);
    // Bytes a test or the operator sends through the control channel are the operator's.
    const qint64 atOnce =
        write(bytes, TrafficMark::Operator, [this, bytes, settled](qsizetype index, bool sent) {
            if (*settled || (sent && index + 1 < bytes.size()))
                return;
            *settled = true;
            sayBytes(sent ? LinkEvent::Kind::BytesSent : LinkEvent::Kind::BytesNotSent, bytes);
        });
    LinkEvent::Kind said = LinkEvent::Kind::BytesWaiting;
    if (atOnce < 0)
        said = LinkEvent::Kind::BytesNotSent;
    else if (atOnce == bytes.size())
        said = LinkEvent::Kind::BytesSent;
    else if (*settled)
        // The write failed and said so itself.
        return LinkEvent::Kind::BytesNotSent;
    // Waiting is said now, and what became of the bytes later.
    if (said != LinkEvent::Kind::BytesWaiting)
        *settled = true;
    sayBytes(said, bytes);
    return said;
}

void PortChannel::sayBytes(LinkEvent::Kind kind, const QByteArray& bytes)
{
    LinkEvent event = eventOf(kind);
    event.bytes = bytes;
    event.origin = Origin::Operator;
    say(event);
}

void PortChannel::send(char byte, Origin origin)
{
    // What the operator's buttons send is the operator's, whatever the byte.
    const TrafficMark mark = origin == Origin::Operator ? TrafficMark::Operator
                             : byte == WireByte::Poll   ? TrafficMark::Poll
                                                        : TrafficMark::Answer;
    const qint64 atOnce =
        write(QByteArray(1, byte), mark,
              [this, byte, origin](qsizetype, bool sent) { settle(byte, origin, sent, false); });
    sayHandedOver(byte, origin, atOnce, 0);
}

qint64 PortChannel::write(const QByteArray& bytes, TrafficMark mark,
                          std::function<void(qsizetype, bool)> later)
{
    if (!port->Active())
        return -1;
    // Held by the peer, a byte waits in the port's own queue and nothing else waits with
    // it; what became of it is said when it is known. The channel may be gone by then.
    const QPointer<PortChannel> self(this);
    return port->Write(
        bytes,
        [self, later = std::move(later)](qsizetype i, bool sent) {
            if (self)
                later(i, sent);
        },
        mark);
}

void PortChannel::sayHandedOver(char byte, Origin origin, qint64 atOnce, qsizetype index)
{
    if (atOnce < 0 || index < atOnce) {
        settle(byte, origin, atOnce >= 0, true);
        return;
    }
    LinkEvent waiting = eventOf(byte == WireByte::Poll ? LinkEvent::Kind::PollWaiting
                                                       : LinkEvent::Kind::AnswerWaiting);
    waiting.answer = answerName(byte);
    waiting.origin = origin;
    say(waiting);
}

void PortChannel::sendGathered()
{
    QByteArray answers;
    for (const Gathered& gathered : m_gathered)
        if (const char* answer = std::get_if<char>(&gathered))
            answers.append(*answer);
    qint64 atOnce = 0;
    try {
        if (!answers.isEmpty()) {
            // Until the write returns, only its failure calls back, for every byte: the
            // event's lines are said then, before what the failure brings (a lost port's
            // close).
            const auto returned = std::make_shared<bool>(false);
            atOnce = write(answers, TrafficMark::Answer,
                           [this, answers, returned](qsizetype i, bool sent) {
                               if (*returned)
                                   settle(answers.at(i), Origin::Message, sent, false);
                               else
                                   sayGathered(-1);
                           });
            *returned = true;
        }
    } catch (...) {
        // Whatever the failure has not said, not sent.
        sayGathered(-1);
        throw;
    }
    sayGathered(atOnce);
}

void PortChannel::sayGathered(qint64 atOnce)
{
    qsizetype index = 0;
    for (const Gathered& gathered : std::exchange(m_gathered, {})) {
        if (const char* answer = std::get_if<char>(&gathered))
            sayHandedOver(*answer, Origin::Message, atOnce, index++);
        else
            say(std::get<LinkEvent>(gathered));
    }
}

void PortChannel::sayInTurn(const LinkEvent& event)
{
    // From the event's first message on, what comes waits for the answers' write, so that
    // each message is said with its answer, in the order they came.
    if (gathers() && (event.kind == LinkEvent::Kind::MessageReceived || !m_gathered.empty()))
        m_gathered.emplace_back(event);
    else
        say(event);
}

void PortChannel::settle(char byte, Origin origin, bool sent, bool atOnce)
{
    const bool poll = byte == WireByte::Poll;
    LinkEvent settled =
        eventOf(sent ? (poll ? LinkEvent::Kind::PollSent : LinkEvent::Kind::AnswerSent)
                     : (poll ? LinkEvent::Kind::PollNotSent : LinkEvent::Kind::AnswerNotSent));
    settled.answer = answerName(byte);
    settled.origin = origin;
    settled.waited = !atOnce;
    // Only a message's ACK that has gone out restarts the countdown.
    if (sent && origin == Origin::Message && byte == WireByte::ACK)
        pollReset = true;
    say(settled);
}

void PortChannel::sendDueAnswer()
{
    if (m_delayed.empty())
        return;
    const char answer = m_delayed.front().answer;
    m_delayed.pop_front();
    if (qsizetype(m_delayed.size()) == DelayedBound / 2)
        port->holdInput(false);
    // The next one is set going first: a write that raises must not strand it.
    if (!m_delayed.empty())
        m_delayTimer.start(std::max<qint64>(0, m_delayed.front().due.remainingTime()));
    send(answer, Origin::Message);
}

void PortChannel::endMessage()
{
    // Taken out of the buffer first: a message whose answer fails is not glued to the next.
    LinkEvent received = eventOf(LinkEvent::Kind::MessageReceived);
    received.bytes = std::exchange(messageBuffer, QByteArray());
    ProfileOutcome outcome;
    if (m_profile.active()) {
        outcome = m_profile.take(received.bytes);
        received.rule = outcome.rule;
    }
    sayInTurn(received);
    for (const QString& notice : outcome.notices) {
        ErrorDetail detail;
        detail.source = port;
        ErrorDisplay::instance().notice(notice, detail);
    }

    AnswerRule::Answer answer = AnswerRule::answerFor(m_rules, ++m_messages);
    // A rule that took the message says what it gets; what no rule takes is answered as
    // ever.
    if (outcome.answer == ProfileAnswer::Ack)
        answer = AnswerRule::Answer::Ack;
    else if (outcome.answer == ProfileAnswer::Nak)
        answer = AnswerRule::Answer::Nak;
    else if (outcome.answer == ProfileAnswer::None)
        answer = AnswerRule::Answer::None;
    if (answer == AnswerRule::Answer::None) {
        // A device that never answers with ACK is the profile's to say, by its replies.
        if (outcome.answer != ProfileAnswer::None)
            sayInTurn(eventOf(LinkEvent::Kind::NotAnswered));
    } else {
        const char byte = answer == AnswerRule::Answer::Nak ? WireByte::NAK : WireByte::ACK;
        // Behind answers still held back, whatever the rule is now: they go in order.
        if (m_rules.delayMs > 0 || !m_delayed.empty())
            delay(byte);
        else if (gathers())
            m_gathered.emplace_back(byte);
        else
            send(byte, Origin::Message);
    }
    // The replies follow the answer, each after its own delay.
    m_profile.reply(outcome);
    // The peer expects this port to be slow: the whole program waits, as it always has,
    // before it looks at the next byte, with the answer gone out before the wait.
    // Only where there is a pause: a sleep of 0 ms still waits out the thread's timer slack.
    if (traits.pauseAfterAckMs > 0 && answer != AnswerRule::Answer::None)
        QThread::msleep(traits.pauseAfterAckMs);
}

void PortChannel::delay(char answer)
{
    // A timer, not a wait: the other port and the countdowns go on meanwhile.
    // Never before the one held back last: a rule changed to a shorter delay keeps the order.
    QDeadlineTimer due(m_rules.delayMs, Qt::PreciseTimer);
    if (!m_delayed.empty() && m_delayed.back().due.deadlineNSecs() > due.deadlineNSecs())
        due = m_delayed.back().due;
    m_delayed.push_back({due, answer});
    // What waits is bounded, as the output queue is: the line holds the peer meanwhile.
    if (qsizetype(m_delayed.size()) == DelayedBound)
        port->holdInput(true);
    if (!m_delayTimer.isActive())
        m_delayTimer.start(std::max<qint64>(0, m_delayed.front().due.remainingTime()));
}

void PortChannel::receive(int count)
{
    // The countdown's period starts again when the event is over. A read error leaves the
    // timer stopped until the next event or a restart.
    timer->setEnabled(false);
    try {
        takeBytes(count);
    } catch (...) {
        // What was answered before the failure still goes out, if the port can take it.
        guarded([this] { sendGathered(); });
        throw;
    }
    // The answers of the whole event go out together; then each message is said with what
    // became of its answer, as on a line that answers one message at a time.
    sendGathered();
    timer->setEnabled(true);
}

void PortChannel::takeBytes(int count)
{
    if (m_profile.active() && !m_profile.profile().frame().isDefault()) {
        takeFramedBytes(count);
        return;
    }
    for (int pass = 0; pass < count; ++pass) {
        char byte;
        if (!port->ReadChar(byte))
            continue;
        switch (byte) {
        case WireByte::ACK:
            sayInTurn(eventOf(LinkEvent::Kind::PeerAck));
            break;
        case WireByte::NAK:
            sayInTurn(eventOf(LinkEvent::Kind::PeerNak));
            break;
        case WireByte::LF:
            break;
        case WireByte::CR:
            endMessage();
            break;
        default:
            if (byte == WireByte::Poll && !traits.pollLine.isEmpty()) {
                sayInTurn(eventOf(LinkEvent::Kind::PeerPoll));
            } else {
                messageBuffer.append(byte);
            }
        }
    }
}

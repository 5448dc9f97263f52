// The operator's words for each link event, made in one place: every line the event window
// gets, on both ports, as the port's wording has it.
#include "linkevents.h"
#include "loglines.h"
#include "porttraits.h"
#include "recordinglog.h"

#include <QTest>

namespace {

using Kind = LinkEvent::Kind;
using Origin = LinkEvent::Origin;

// Builds an event with the fields the wording depends on. The defaults stand for something done at
// once because of a received message; rows for the operator, the countdown or a delayed sending
// pass their own values.
LinkEvent eventOf(Kind kind, const QByteArray& answer = {}, Origin origin = Origin::Message,
                  bool waited = false)
{
    // Empty braces give the fields not set below, such as count and rules, a definite starting
    // value, so a row changes only what it is about.
    LinkEvent e{};
    e.kind = kind;
    e.answer = answer;
    e.origin = origin;
    e.waited = waited;
    // The same number for every event, which is why the opened and closed rows expect 3 on both
    // ports.
    e.com = 3;
    return e;
}

} // namespace

// Lets QVariant carry the event, which addColumn() and QFETCH need. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LinkEvent)

class TestLogLines : public QObject
{
    Q_OBJECT

private slots:
    void linesOfEachEvent_data()
    {
        QTest::addColumn<LinkEvent>("event");
        QTest::addColumn<QStringList>("port1");
        QTest::addColumn<QStringList>("port2");

        LinkEvent message = eventOf(Kind::MessageReceived);
        message.bytes = "HELLO";
        QTest::newRow("message") << message << QStringList{"HELLO"} << QStringList{"HELLO"};
        QTest::newRow("message's ACK sent")
            << eventOf(Kind::AnswerSent, "ACK") << QStringList{"Port 1, Message acknowledged"}
            << QStringList{"Port 2, Message acknowledged"};
        QTest::newRow("message's NAK sent")
            << eventOf(Kind::AnswerSent, "NAK") << QStringList{"Port 1, Message answered with NAK"}
            << QStringList{"Port 2, Message answered with NAK"};
        QTest::newRow("Send Ack sent")
            << eventOf(Kind::AnswerSent, "ACK", Origin::Operator) << QStringList{"Port 1, Ack sent"}
            << QStringList{"Port 2, Ack sent"};
        QTest::newRow("NAK waiting") << eventOf(Kind::AnswerWaiting, "NAK")
                                     << QStringList{"Port 1, Nak waiting for the peer's XON"}
                                     << QStringList{"Port 2, Nak waiting for the peer's XON"};
        QTest::newRow("ACK not sent")
            << eventOf(Kind::AnswerNotSent, "ACK", Origin::Operator, true)
            << QStringList{"Port 1, Ack not sent"} << QStringList{"Port 2, Ack not sent"};
        LinkEvent dropped = eventOf(Kind::OutputDropped);
        dropped.count = 3;
        QTest::newRow("bytes dropped by the device")
            << dropped << QStringList{"Port 1, 3 bytes held by the device not sent"}
            << QStringList{"Port 2, 3 bytes held by the device not sent"};
        dropped.count = 1;
        QTest::newRow("one byte dropped by the device")
            << dropped << QStringList{"Port 1, 1 byte held by the device not sent"}
            << QStringList{"Port 2, 1 byte held by the device not sent"};
        // A reply's own bytes, raw: the window writes the control bytes out.
        const std::pair<Kind, const char*> replies[] = {
            {Kind::ReplySent, "Replied \"ACME\r\n\""},
            {Kind::ReplyWaiting, "Reply waiting for the peer's XON: \"ACME\r\n\""},
            {Kind::ReplyNotSent, "Reply not sent: \"ACME\r\n\""}};
        for (const auto& [kind, line] : replies) {
            LinkEvent reply = eventOf(kind);
            reply.bytes = "ACME\r\n";
            reply.rule = QStringLiteral("identify");
            QTest::addRow("%s", line) << reply << QStringList{QStringLiteral("Port 1, ") + line}
                                      << QStringList{QStringLiteral("Port 2, ") + line};
        }
        // The operator's bytes, raw as a reply's are.
        const std::pair<Kind, const char*> sends[] = {
            {Kind::BytesSent, "Sent \"PING\r\""},
            {Kind::BytesWaiting, "Bytes waiting for the peer's XON: \"PING\r\""},
            {Kind::BytesNotSent, "Bytes not sent: \"PING\r\""}};
        for (const auto& [kind, line] : sends) {
            LinkEvent sent = eventOf(kind);
            sent.bytes = "PING\r";
            QTest::addRow("%s", line) << sent << QStringList{QStringLiteral("Port 1, ") + line}
                                      << QStringList{QStringLiteral("Port 2, ") + line};
        }
        QTest::newRow("not answered")
            << eventOf(Kind::NotAnswered) << QStringList{"Port 1, Message not answered"}
            << QStringList{"Port 2, Message not answered"};
        QTest::newRow("peer's ACK")
            << eventOf(Kind::PeerAck) << QStringList{"Port 1, received \"ACK\""}
            << QStringList{"Port 2 received \"ACK\""};
        QTest::newRow("peer's NAK")
            << eventOf(Kind::PeerNak) << QStringList{"Port 1, received \"NAK\""}
            << QStringList{"Port 2 received \"NAK\""};
        QTest::newRow("expired") << eventOf(Kind::CountdownExpired)
                                 << QStringList{"Poll Timer 1 expired, send poll string"}
                                 << QStringList{"Poll Timer 2 expired, send poll string"};
        // The expiry line says the poll is sent; a poll that went out late says so again.
        QTest::newRow("expiry poll sent at once")
            << eventOf(Kind::PollSent, {}, Origin::Countdown) << QStringList{} << QStringList{};
        QTest::newRow("expiry poll sent late")
            << eventOf(Kind::PollSent, {}, Origin::Countdown, true)
            << QStringList{"Port 1, Poll sent"} << QStringList{"Port 2, Poll sent"};
        QTest::newRow("Send Poll sent")
            << eventOf(Kind::PollSent, {}, Origin::Operator) << QStringList{"Port 1, Poll sent"}
            << QStringList{"Port 2, Poll sent"};
        QTest::newRow("poll waiting") << eventOf(Kind::PollWaiting, {}, Origin::Countdown)
                                      << QStringList{"Port 1, Poll waiting for the peer's XON"}
                                      << QStringList{"Port 2, Poll waiting for the peer's XON"};
        QTest::newRow("poll not sent")
            << eventOf(Kind::PollNotSent, {}, Origin::Operator)
            << QStringList{"Port 1, Poll not sent"} << QStringList{"Port 2, Poll not sent"};
        QTest::newRow("opened") << eventOf(Kind::Opened) << QStringList{"Port 1, Comm 3 Opened"}
                                << QStringList{"Port 2, Comm 3 Opened"};
        LinkEvent withRules = eventOf(Kind::Opened);
        withRules.rules.nakEvery = 3;
        QTest::newRow("opened with answer rules")
            << withRules
            << QStringList{"Port 1, Comm 3 Opened", "Port 1, Answer rules: NAK every 3"}
            << QStringList{"Port 2, Comm 3 Opened", "Port 2, Answer rules: NAK every 3"};
        QTest::newRow("closed") << eventOf(Kind::Closed) << QStringList{"Port 1, Com3 Closed"}
                                << QStringList{"Port 2, Comm 3 Closed"};
        // The closed and opened lines tell of a lost and returning device; errors and notices
        // are the error display's.
        for (const Kind kind : {Kind::Lost, Kind::Back, Kind::Error, Kind::Notice})
            QTest::addRow("no line %d", int(kind))
                << eventOf(kind) << QStringList{} << QStringList{};
    }

    // Runs the same event through both ports, each with a log of its own. Comparing whole lists
    // catches an extra or misplaced line as well as a wrong one.
    void linesOfEachEvent()
    {
        QFETCH(LinkEvent, event);
        QFETCH(QStringList, port1);
        QFETCH(QStringList, port2);
        RecordingLog one;
        RecordingLog two;
        LogLines::add(one, PortTraits::port1(), event);
        LogLines::add(two, PortTraits::port2(), event);
        QCOMPARE(one.lines, port1);
        QCOMPARE(two.lines, port2);
    }

    // Checked for port 2 alone, so it stands outside the table, whose rows state the lines of both
    // ports.
    void portTwoTakesPollAsAnEvent()
    {
        RecordingLog log;
        LogLines::add(log, PortTraits::port2(), eventOf(Kind::PeerPoll));
        QCOMPARE(log.lines, QStringList{"Port 2 received \"Poll\""});
    }
};

// The checks compare text only, so the program runs without a display.
QTEST_GUILESS_MAIN(TestLogLines)
#include "tst_loglines.moc"

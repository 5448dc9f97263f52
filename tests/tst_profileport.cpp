// A port that plays a profile's device, on a pseudo-terminal: how it frames, what it sends
// back and when, and what it says of it.
#include "linkfixture.h"
#include "profiletext.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// A port playing the profile written as `toml`, opened.
struct ProfileLink : LinkFixture
{
    explicit ProfileLink(const QByteArray& toml, int portNumber = 1)
        : LinkFixture(portNumber, {}, BindReceive, false)
    {
        channel.setProfile(profileOf(toml));
        port.Open();
        events.events.clear();
        log.lines.clear();
    }

    QList<LinkEvent> eventsOf(LinkEvent::Kind kind) const
    {
        QList<LinkEvent> found;
        for (const LinkEvent& event : events.events)
            if (event.kind == kind)
                found.append(event);
        return found;
    }

    QByteArrayList messages() const
    {
        QByteArrayList found;
        for (const LinkEvent& event : eventsOf(LinkEvent::Kind::MessageReceived))
            found.append(event.bytes);
        return found;
    }
};

const QByteArray kEcho = R"(
[[rule]]
name = "echo"
regex = '^ECHO (?<what>.*)$'
answer = "ack"
reply = ["{what}\r\n"]
)";

} // namespace

class TestProfilePort : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void idleGapEndsAFrame();
    void replyFollowsTheAnswerAndIsSaid();
    void replyHeldByXoffIsSaidWaitingThenSent_data();
    void replyHeldByXoffIsSaidWaitingThenSent();
    void repliesGoAfterTheirDelaysInOrder();
    void onlyARuleThatAnswersAckRestartsTheCountdown_data();
    void onlyARuleThatAnswersAckRestartsTheCountdown();
    void eachOpeningStartsAfresh();
    void timedSendsGoOnlyWhileOpen();
};

void TestProfilePort::framing_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<int>("peerAcks");
    QTest::newRow("at LF, CR dropped") << QByteArray("end = \"lf\"") << 1 << QByteArray("A\r\nB\n")
                                       << QByteArrayList{"A", "B"} << 0;
    QTest::newRow("at CR LF, a lone CR kept")
        << QByteArray("end = \"crlf\"") << 1 << QByteArray("A\rB\r\nC\r\n")
        << QByteArrayList{"A\rB", "C"} << 0;
    QTest::newRow("at a byte of its own") << QByteArray("end = '\\x03'") << 1
                                          << QByteArray("AB\x03"
                                                        "C\x03")
                                          << QByteArrayList{"AB", "C"} << 0;
    QTest::newRow("control bytes by name") << QByteArray("end = \"lf\"") << 2
                                           << QByteArray("A\x06S\x15"
                                                         "B\n")
                                           << QByteArrayList{"AB"} << 1;
    QTest::newRow("control bytes as data")
        << QByteArray("end = \"lf\"\ncontrol_bytes_as_data = true") << 2
        << QByteArray("A\x06S\x15"
                      "B\n")
        << QByteArrayList{"A\x06S\x15"
                          "B"}
        << 0;
}

void TestProfilePort::framing()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, portNumber);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, messages);
    QFETCH(int, peerAcks);
    ProfileLink link("[frame]\n" + frame + "\n[unmatched]\nanswer = \"ack\"\n", portNumber);
    link.pty->write(bytes);
    QTRY_COMPARE(link.messages().size(), messages.size());
    QCOMPARE(link.messages(), messages);
    QCOMPARE(link.eventsOf(LinkEvent::Kind::PeerAck).size(), peerAcks);
    // What no rule takes is answered as ever.
    QCOMPARE(link.pty->read(int(messages.size())), QByteArray(messages.size(), '\x06'));
}

void TestProfilePort::idleGapEndsAFrame()
{
    ProfileLink link("[frame]\nidle_ms = 20\ncontrol_bytes_as_data = true\nflow = \"none\"\n"
                     "[unmatched]\nanswer = \"none\"\n");
    // A binary frame: CR, LF and the flow-control bytes are data.
    const QByteArray frame("\x01\r\n\x11\x13\x02", 6);
    link.pty->write(frame);
    QTRY_COMPARE(link.messages(), QByteArrayList{frame});
    link.pty->write("\x03");
    QTRY_COMPARE(link.messages(), (QByteArrayList{frame, "\x03"}));
}

void TestProfilePort::replyFollowsTheAnswerAndIsSaid()
{
    ProfileLink link(kEcho);
    link.pty->write("ECHO hi\r");
    QCOMPARE(link.pty->read(int(5)), QByteArray("\x06hi\r\n"));
    QTRY_COMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 1);
    const LinkEvent reply = link.eventsOf(LinkEvent::Kind::ReplySent).first();
    QCOMPARE(reply.rule, QStringLiteral("echo"));
    QCOMPARE(reply.bytes, QByteArray("hi\r\n"));
    QCOMPARE(link.eventsOf(LinkEvent::Kind::MessageReceived).first().rule, QStringLiteral("echo"));
    QCOMPARE(link.lines(), (QStringList{"ECHO hi", "Port 1, Message acknowledged",
                                        "Port 1, Replied \"hi\r\n\""}));
}

void TestProfilePort::replyHeldByXoffIsSaidWaitingThenSent_data()
{
    QTest::addColumn<bool>("xon");
    QTest::newRow("XON lets it go") << true;
    QTest::newRow("closed first") << false;
}

void TestProfilePort::replyHeldByXoffIsSaidWaitingThenSent()
{
    QFETCH(bool, xon);
    ProfileLink link(kEcho);
    link.pty->write("\x13"
                    "ECHO held\r");
    QTRY_COMPARE(link.eventsOf(LinkEvent::Kind::ReplyWaiting).size(), 1);
    QVERIFY(link.lines().contains(QStringLiteral("Port 1, Reply waiting for the peer's XON: "
                                                 "\"held\r\n\"")));
    if (xon) {
        link.pty->write("\x11");
        QCOMPARE(link.pty->read(int(7)), QByteArray("\x06held\r\n"));
        QTRY_COMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 1);
    } else {
        link.port.Close();
        QCOMPARE(link.eventsOf(LinkEvent::Kind::ReplyNotSent).size(), 1);
        QCOMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 0);
    }
}

void TestProfilePort::repliesGoAfterTheirDelaysInOrder()
{
    ProfileLink link(R"(
[[rule]]
text = "GO"
answer = "none"
reply = [{ text = "1", delay_ms = 30 }, "2", { text = "3", delay_ms = 30 }]
)");
    link.pty->write("GO\r");
    QCOMPARE(link.pty->read(int(3)), QByteArray("123"));
    QTRY_COMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 3);
    // A reply still waiting for its delay when the port closes never went: said so.
    link.pty->write("GO\r");
    QTRY_COMPARE(link.messages().size(), 2);
    link.port.Close();
    QCOMPARE(link.eventsOf(LinkEvent::Kind::ReplyNotSent).size(), 3);
    QCOMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 3);
}

void TestProfilePort::onlyARuleThatAnswersAckRestartsTheCountdown_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("ack") << QByteArray("ack") << true;
    QTest::newRow("nak") << QByteArray("nak") << false;
    QTest::newRow("none") << QByteArray("none") << false;
}

void TestProfilePort::onlyARuleThatAnswersAckRestartsTheCountdown()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, restarts);
    ProfileLink link("[[rule]]\ntext = \"Q\"\nanswer = \"" + answer + "\"\nreply = [\"R\"]\n");
    link.pty->write("Q\r");
    QTRY_COMPARE(link.eventsOf(LinkEvent::Kind::ReplySent).size(), 1);
    QCOMPARE(link.channel.pollReset, restarts);
}

void TestProfilePort::eachOpeningStartsAfresh()
{
    ProfileLink link(R"(
states = ["new", "used"]
[[rule]]
text = "HELLO"
states = ["new"]
answer = "none"
reply = ["first"]
then = "used"
)");
    for (int opening = 0; opening < 2; ++opening) {
        link.pty->write("HELLO\rHELLO\r");
        QTRY_COMPARE(link.messages().size(), 2 * (opening + 1));
        // Taken the first time only; the second is the usual answer.
        QCOMPARE(link.pty->read(int(6)), QByteArray("first\x06"));
        link.port.Close();
        link.port.Open();
    }
}

void TestProfilePort::timedSendsGoOnlyWhileOpen()
{
    ProfileLink link(R"(
[[every]]
ms = 20
reply = ["T"]
)");
    QCOMPARE(link.pty->read(int(3)), QByteArray("TTT"));
    link.port.Close();
    const int sent = int(link.eventsOf(LinkEvent::Kind::ReplySent).size());
    QVERIFY(sent >= 3);
    // Closed: the timer is gone with the session, whatever its period.
    QCoreApplication::processEvents();
    QCOMPARE(int(link.eventsOf(LinkEvent::Kind::ReplySent).size()), sent);
}

QTEST_GUILESS_MAIN(TestProfilePort)
#include "tst_profileport.moc"

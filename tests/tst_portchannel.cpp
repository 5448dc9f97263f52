#include "linkfixture.h"
#include "peerthread.h"
#include "pollcountdown.h"
#include "serialline.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Link = LinkFixture;

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

const QString ack1 = QStringLiteral("Port 1, Message acknowledged");
const QString ack2 = QStringLiteral("Port 2, Message acknowledged");

// Records, for each line, what the peer had received when it was added. A byte written
// before the line has ample time to arrive: the order seen cannot come from a slow line.
struct WireWatch
{
    explicit WireWatch(Link& link)
    {
        link.log.onLine = [this, fd = link.pty->masterFd()](const QString& line) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0) {
                char buf[16];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    wire.append(buf, n);
            }
            seen.append(qMakePair(line, wire));
        };
    }
    QByteArray wire;
    QList<QPair<QString, QByteArray>> seen;
};

// The peer sends XOFF: the port's output waits from now on. The byte after it arriving
// proves the XOFF has been taken in; it is taken out of the message again.
bool holdOutputWithXoff(Link& link)
{
    link.pty->write("\x13Z");
    if (!QTest::qWaitFor([&] { return link.channel.messageBuffer == "Z"; }))
        return false;
    link.channel.messageBuffer.clear();
    return true;
}

AnswerRules rules(int nakEvery, int dropEvery, int delayMs = 0)
{
    AnswerRules r;
    r.nakEvery = nakEvery;
    r.dropEvery = dropEvery;
    r.delayMs = delayMs;
    return r;
}

// Who hands the held byte to the port, and what comes first: the peer's XON, a close or a
// hang-up.
enum class Sender { Answer, SendAck, SendPoll, ExpiryPoll };
enum class Then { Xon, Close, HangUp };
// When the port's device is not there: it vanished from the open port, or was missing when
// the port was to open.
enum class Missing { WhileOpen, AtFirstOpening, AtLaterOpening };

} // namespace

Q_DECLARE_METATYPE(AnswerRules)
Q_DECLARE_METATYPE(Sender)
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(Missing)

class TestPortChannel : public QObject
{
    Q_OBJECT

private slots:
    void wireBytes_data();
    void wireBytes();
    void acknowledgementFollowsTheWrite_data();
    void acknowledgementFollowsTheWrite();
    void messageInSeveralEvents();
    void port2PausesAfterEachAcknowledgedMessage();
    void ackGoesOutBeforeThePause_data();
    void ackGoesOutBeforeThePause();
    void inputKeepsFlowingWhileXoffHoldsTheAck();
    void answersOfOneEventGoOutInOneWrite_data();
    void answersOfOneEventGoOutInOneWrite();
    void heldByteWaitsForTheXon_data();
    void heldByteWaitsForTheXon();
    void bytesTheDeviceStillHoldsAtCloseAreSaid_data();
    void bytesTheDeviceStillHoldsAtCloseAreSaid();
    void noFragmentOutlivesThePort_data();
    void noFragmentOutlivesThePort();
    void failedAckWriteIsSaidAndLeavesNoFragment();
    void failedAckWriteOnAnOpenPortLeavesNoFragment();
    void readFailureLosesThePort_data();
    void readFailureLosesThePort();
    void lostPortStandsStillUntilItIsBack_data();
    void lostPortStandsStillUntilItIsBack();
    void answerRules_data();
    void answerRules();
    void rulesCountFromTheOpening();
    void delayedAnswersHoldNothingUp();
    void delayedAnswersAreBoundedByTheLine();
    void lineHeldAtTheBoundIsLetGoAtHalf();
};

void TestPortChannel::wireBytes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("acks");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("HELLO CR LF") << 1 << QByteArray("HELLO\r\n") << QStringList{"HELLO", ack1}
                                 << true << 1
                                 << QStringList{"MessageReceived HELLO", "AnswerSent ACK"};
    QTest::newRow("bare CR") << 1 << QByteArray("\r") << QStringList{"", ack1} << true << 1
                             << QStringList{"MessageReceived", "AnswerSent ACK"};
    QTest::newRow("LF inside") << 2 << QByteArray("AB\nCD\r") << QStringList{"ABCD", ack2} << true
                               << 1 << QStringList{"MessageReceived ABCD", "AnswerSent ACK"};
    QTest::newRow("S is text on port 1")
        << 1 << QByteArray("SET\r") << QStringList{"SET", ack1} << true << 1
        << QStringList{"MessageReceived SET", "AnswerSent ACK"};
    QTest::newRow("S is a poll on port 2")
        << 2 << QByteArray("SET\r") << QStringList{"Port 2 received \"Poll\"", "ET", ack2} << true
        << 1 << QStringList{"PeerPoll", "MessageReceived ET", "AnswerSent ACK"};
    QTest::newRow("ACK and NAK mid message, port 1")
        << 1 << QByteArray("HE\x06LL\x15O\r")
        << QStringList{"Port 1, received \"ACK\"", "Port 1, received \"NAK\"", "HELLO", ack1}
        << true << 1
        << QStringList{"PeerAck", "PeerNak", "MessageReceived HELLO", "AnswerSent ACK"};
    QTest::newRow("ACK and NAK mid message, port 2")
        << 2 << QByteArray("HE\x06LL\x15O\r")
        << QStringList{"Port 2 received \"ACK\"", "Port 2 received \"NAK\"", "HELLO", ack2} << true
        << 1 << QStringList{"PeerAck", "PeerNak", "MessageReceived HELLO", "AnswerSent ACK"};
    QTest::newRow("ACK and NAK leave the flag alone")
        << 1 << QByteArray("\x06\x15")
        << QStringList{"Port 1, received \"ACK\"", "Port 1, received \"NAK\""} << false << 0
        << QStringList{"PeerAck", "PeerNak"};
    QTest::newRow("8-bit bytes kept as they came")
        << 1 << QByteArray("\x00\x80\xFF\r", 4)
        << QStringList{latin1(QByteArray("\x00\x80\xFF", 3)), ack1} << true << 1
        << QStringList{"MessageReceived " + latin1(QByteArray("\x00\x80\xFF", 3)),
                       "AnswerSent ACK"};
}

void TestPortChannel::wireBytes()
{
    QFETCH(int, port);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(bool, flag);
    QFETCH(int, acks);
    QFETCH(QStringList, events);

    Link link(port);
    link.timer.setEnabled(false);
    link.pty->write(bytes);
    QTRY_COMPARE(link.lines(), lines);
    QCOMPARE(link.channel.pollReset, flag);
    QCOMPARE(link.pty->readFor(50), QByteArray(acks, '\x06'));
    QVERIFY(link.channel.messageBuffer.isEmpty());
    QVERIFY(link.timer.Enabled());
    QCOMPARE(link.errors.texts, QStringList());
    QCOMPARE(link.events.texts(), events);
    QVERIFY(link.events.allOnPort(port));
}

// Port 1 says a message with its answer, once the write that carries the answer is done;
// Port 2, which answers each message on its own, says it as its CR comes, before the ACK.
void TestPortChannel::acknowledgementFollowsTheWrite_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("wireAtMessage");
    QTest::newRow("port 1") << 1 << QByteArray("\x06");
    QTest::newRow("port 2") << 2 << QByteArray();
}

void TestPortChannel::acknowledgementFollowsTheWrite()
{
    QFETCH(int, port);
    QFETCH(QByteArray, wireAtMessage);
    Link link(port);
    WireWatch watch(link);
    link.pty->write("HELLO\r\n");
    QTRY_COMPARE(watch.seen.size(), 2);
    QCOMPARE(watch.seen.at(0), qMakePair(QStringLiteral("HELLO"), wireAtMessage));
    QCOMPARE(watch.seen.at(1), qMakePair(port == 1 ? ack1 : ack2, QByteArray("\x06")));
}

void TestPortChannel::messageInSeveralEvents()
{
    Link link(1);
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    for (const char* piece : {"HE", "LL", "O", "\r\n"}) {
        link.pty->write(piece);
        QVERIFY(events.wait());
    }
    QTRY_COMPARE(link.lines(), (QStringList{"HELLO", ack1}));
    QVERIFY(events.count() >= 4);
}

void TestPortChannel::port2PausesAfterEachAcknowledgedMessage()
{
    Link link(2);
    // The peer times the ACKs from its own thread, since the program is held up meanwhile.
    std::vector<qint64> ackTimes;
    std::mutex mutex;
    QElapsedTimer clock;
    clock.start();
    PeerThread peer([&](const std::atomic<bool>& stopping) {
        while (!stopping) {
            pollfd p{link.pty->masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char byte;
                if (::read(link.pty->masterFd(), &byte, 1) == 1 && byte == 0x06) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ackTimes.push_back(clock.nsecsElapsed());
                }
            }
        }
    });
    // Anything else the program would do meanwhile shows up as a line between them.
    QTimer other;
    connect(&other, &QTimer::timeout, this, [&] { link.log.AddLine("tick"); });
    other.start(5);

    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    link.pty->write("A\rB\r");
    QTRY_VERIFY(link.lines().count(ack2) == 2);
    other.stop();
    peer.stop();
    peer.join();

    QCOMPARE(events.count(), 1);
    QCOMPARE(events.first().at(1).toInt(), 4);
    QStringList lines = link.lines();
    lines.removeAll("tick");
    QCOMPARE(lines, (QStringList{"A", ack2, "B", ack2}));
    const QStringList all = link.lines();
    const int first = all.indexOf("A");
    QCOMPARE(all.mid(first, 4), (QStringList{"A", ack2, "B", ack2}));

    QCOMPARE(int(ackTimes.size()), 2);
    const double gapMs = (ackTimes[1] - ackTimes[0]) / 1e6;
    QVERIFY2(gapMs >= 190 && gapMs < 600, qPrintable(QString::number(gapMs)));
}

void TestPortChannel::ackGoesOutBeforeThePause_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("port 1") << 1 << 0;
    QTest::newRow("port 2") << 2 << 200;
}

void TestPortChannel::ackGoesOutBeforeThePause()
{
    QFETCH(int, port);
    QFETCH(int, pauseMs);
    Link link(port, {}, Link::LeaveReceiveUnbound);
    QElapsedTimer clock;
    clock.start();
    qint64 start = -1;
    qint64 end = -1;
    bindGuarded(&link.port, &TVaComm::OnRxChar, this, [&](QObject*, int count) {
        start = clock.nsecsElapsed();
        link.channel.receive(count);
        end = clock.nsecsElapsed();
    });
    // The peer times the ACK from its own thread, since the program may be held up.
    std::atomic<qint64> ackAt{-1};
    PeerThread peer([&](const std::atomic<bool>&) {
        pollfd p{link.pty->masterFd(), POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 5000) > 0 && ::read(link.pty->masterFd(), &byte, 1) == 1 && byte == 0x06)
            ackAt = clock.nsecsElapsed();
    });
    link.pty->write("A\r");
    const QString acknowledged = port == 1 ? ack1 : ack2;
    QTRY_VERIFY(link.lines().contains(acknowledged));
    peer.join();
    QVERIFY(ackAt >= 0);

    const double handlerMs = (end - start) / 1e6;
    const double ackBeforeEndMs = (end - ackAt) / 1e6;
    if (pauseMs == 0) {
        QVERIFY2(handlerMs < 150, qPrintable(QString::number(handlerMs)));
    } else {
        QVERIFY2(handlerMs >= pauseMs, qPrintable(QString::number(handlerMs)));
        // The peer has its ACK while the program still waits.
        QVERIFY2(ackBeforeEndMs > pauseMs / 2, qPrintable(QString::number(ackBeforeEndMs)));
    }
}

void TestPortChannel::inputKeepsFlowingWhileXoffHoldsTheAck()
{
    Link link(1);
    // More than the line and the program's input queue hold together: the XON behind it
    // is seen only if the program keeps reading while its ACK waits.
    const QByteArray filler(256 * 1024, 'B');
    PeerThread peer([&](const std::atomic<bool>& stopping) {
        const QByteArray bytes = "\x13"
                                 "A\r" +
                                 filler + "\r\x11";
        for (qsizetype done = 0; done < bytes.size() && !stopping;) {
            const ssize_t n =
                ::write(link.pty->masterFd(), bytes.constData() + done, bytes.size() - done);
            if (n > 0) {
                done += n;
            } else {
                pollfd p{link.pty->masterFd(), POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(link.lines().count(ack1) == 2, 20000);
    peer.join();
    // The first ACK waited; the second may have found the line free again.
    QCOMPARE(link.lines().filter(QRegularExpression("^(A|B+)$")),
             (QStringList{"A", latin1(filler)}));
    QCOMPARE(link.pty->readFor(50), QByteArray("\x06\x06"));
    QCOMPARE(link.errors.texts, QStringList());
}

void TestPortChannel::answersOfOneEventGoOutInOneWrite_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("line free") << false;
    QTest::newRow("held by XOFF until XON") << true;
}

void TestPortChannel::answersOfOneEventGoOutInOneWrite()
{
    QFETCH(bool, held);

    // B goes unanswered: its line keeps its place among the answers' lines, and so does the
    // peer's ACK among the messages.
    Link link(1, rules(0, 2));
    if (held)
        QVERIFY(holdOutputWithXoff(link));
    // Held back meanwhile, the three messages are read together: one receive event.
    link.port.holdInput(true);
    const QByteArray bytes("A\r\x06"
                           "B\rC\r");
    link.pty->write(bytes);
    QTRY_COMPARE(link.pty->waitingAtSlave(), int(bytes.size()));
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    std::unique_ptr<WireWatch> watch;
    if (!held)
        watch = std::make_unique<WireWatch>(link);
    link.port.holdInput(false);

    const QString peerAck = QStringLiteral("Port 1, received \"ACK\"");
    const QString none1 = QStringLiteral("Port 1, Message not answered");
    const QString ackWaits = QStringLiteral("Port 1, Ack waiting for the peer's XON");
    // Each message with its answer's line, as on a line that answers one message at a time.
    if (held) {
        const QStringList handedOver{"A", ackWaits, peerAck, "B", none1, "C", ackWaits};
        QTRY_COMPARE(link.lines(), handedOver);
        QCOMPARE(link.pty->readFor(300), QByteArray());
        link.pty->write("\x11");
        QCOMPARE(link.pty->read(2, 1000), QByteArray("\x06\x06"));
        QTRY_COMPARE(link.lines(), handedOver + QStringList({ack1, ack1}));
    } else {
        const QStringList lines{"A", ack1, peerAck, "B", none1, "C", ack1};
        QTRY_COMPARE(link.lines(), lines);
        // Both answers went out, in one write, before the first line was said.
        QCOMPARE(watch->seen.size(), lines.size());
        QCOMPARE(watch->seen.first().second, QByteArray("\x06\x06"));
    }
    QCOMPARE(events.count(), 1);
    QVERIFY(link.channel.pollReset);
    QCOMPARE(link.errors.texts, QStringList());
}

void TestPortChannel::heldByteWaitsForTheXon_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<Then>("then");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("events");

    const QString ackWaits = QStringLiteral("Port 1, Ack waiting for the peer's XON");
    const QString pollWaits = QStringLiteral("Port 1, Poll waiting for the peer's XON");
    const QString expired = QStringLiteral("Poll Timer 1 expired, send poll string");
    QTest::newRow("answer, XON") << Sender::Answer << Then::Xon << QByteArray("\x06")
                                 << QStringList{"A", ackWaits, ack1}
                                 << QStringList{"MessageReceived A", "AnswerWaiting ACK",
                                                "AnswerSent ACK"};
    QTest::newRow("answer, closed first")
        << Sender::Answer << Then::Close << QByteArray()
        << QStringList{"A", ackWaits, "Port 1, Ack not sent", "Port 1, Com1 Closed"}
        << QStringList{"MessageReceived A", "AnswerWaiting ACK", "AnswerNotSent ACK",
                       "Closed COM1"};
    QTest::newRow("answer, hung up first")
        << Sender::Answer << Then::HangUp << QByteArray()
        << QStringList{"A", ackWaits, "Port 1, Ack not sent", "Port 1, Com1 Closed"}
        << QStringList{"MessageReceived A", "AnswerWaiting ACK", "Lost COM1", "AnswerNotSent ACK",
                       "Closed COM1"};
    QTest::newRow("Send Ack, XON") << Sender::SendAck << Then::Xon << QByteArray("\x06")
                                   << QStringList{ackWaits, "Port 1, Ack sent"}
                                   << QStringList{"AnswerWaiting ACK", "AnswerSent ACK"};
    QTest::newRow("Send Poll, XON")
        << Sender::SendPoll << Then::Xon << QByteArray("S")
        << QStringList{pollWaits, "Port 1, Poll sent"} << QStringList{"PollWaiting", "PollSent"};
    QTest::newRow("Send Poll, closed first")
        << Sender::SendPoll << Then::Close << QByteArray()
        << QStringList{pollWaits, "Port 1, Poll not sent", "Port 1, Com1 Closed"}
        << QStringList{"PollWaiting", "PollNotSent", "Closed COM1"};
    QTest::newRow("expiry poll, XON") << Sender::ExpiryPoll << Then::Xon << QByteArray("S")
                                      << QStringList{expired, pollWaits, "Port 1, Poll sent"}
                                      << QStringList{"CountdownExpired", "PollWaiting", "PollSent"};
}

void TestPortChannel::heldByteWaitsForTheXon()
{
    QFETCH(Sender, sender);
    QFETCH(Then, then);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, events);

    Link link(1);
    Link other(2);
    QVERIFY(holdOutputWithXoff(link));
    switch (sender) {
    case Sender::Answer:
        link.pty->write("A\r");
        break;
    case Sender::SendAck:
        link.channel.sendAck();
        break;
    case Sender::SendPoll:
        link.channel.sendPoll();
        break;
    case Sender::ExpiryPoll:
        link.channel.setCountdown(0);
        PollCountdown::tick(link.channel);
        break;
    }
    QTRY_COMPARE(link.lines(), lines.mid(0, lines.indexOf(QRegularExpression(".*waiting.*")) + 1));

    // Longer than any write used to wait: the byte is still held, claimed by nothing, and
    // the other port is served meanwhile.
    other.pty->write("B\r");
    QCOMPARE(other.pty->read(1, 1000), QByteArray("\x06"));
    QCOMPARE(link.pty->readFor(1200), QByteArray());
    QVERIFY(!link.channel.pollReset);

    switch (then) {
    case Then::Xon:
        link.pty->write("\x11");
        break;
    case Then::Close:
        link.port.Close();
        break;
    case Then::HangUp:
        link.pty->closeMaster();
        break;
    }
    if (then != Then::HangUp)
        QCOMPARE(link.pty->read(wire.size() + 1, 300), wire);
    QTRY_COMPARE(link.lines(), lines);
    QCOMPARE(link.channel.pollReset, sender == Sender::Answer && then == Then::Xon);
    QCOMPARE(link.events.texts(), events);
}

// A real adapter's driver takes a byte the peer holds with XOFF, where a pty refuses it:
// the line is told to report such bytes as the system's.
void TestPortChannel::bytesTheDeviceStillHoldsAtCloseAreSaid_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("heldForMs");
    QTest::addColumn<bool>("answerWaitsHere");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("events");

    const QString closed = QStringLiteral("Port 1, Com1 Closed");
    QTest::newRow("nothing held") << 0 << -1 << false << QStringList{"A", ack1, closed}
                                  << QStringList{"MessageReceived A", "AnswerSent ACK",
                                                 "Closed COM1"};
    QTest::newRow("held past the bound")
        << 1 << -1 << false
        << QStringList{"A", ack1, "Port 1, 1 byte held by the device not sent", closed}
        << QStringList{"MessageReceived A", "AnswerSent ACK", "OutputDropped 1", "Closed COM1"};
    QTest::newRow("gone out within the bound")
        << 1 << 50 << false << QStringList{"A", ack1, closed}
        << QStringList{"MessageReceived A", "AnswerSent ACK", "Closed COM1"};
    // What the device held was written before what waited in the port's own queue.
    QTest::newRow("an answer waiting in the port too")
        << 1 << -1 << true
        << QStringList{"A",
                       ack1,
                       "B",
                       "Port 1, Ack waiting for the peer's XON",
                       "Port 1, 1 byte held by the device not sent",
                       "Port 1, Ack not sent",
                       closed}
        << QStringList{"MessageReceived A", "AnswerSent ACK",  "MessageReceived B",
                       "AnswerWaiting ACK", "OutputDropped 1", "AnswerNotSent ACK",
                       "Closed COM1"};
}

void TestPortChannel::bytesTheDeviceStillHoldsAtCloseAreSaid()
{
    QFETCH(int, held);
    QFETCH(int, heldForMs);
    QFETCH(bool, answerWaitsHere);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, events);

    Link link(1);
    const auto letGo = qScopeGuard([] { SerialLine::holdOutputForTesting(0); });
    link.pty->write("A\r");
    QCOMPARE(link.pty->read(1), QByteArray("\x06"));
    if (answerWaitsHere) {
        link.pty->write("\x13"
                        "B\r");
        QTRY_COMPARE(link.lines().size(), 4);
    }
    SerialLine::holdOutputForTesting(held, heldForMs);
    // However long the peer holds the line, the close returns, within the bound.
    link.port.Close();
    QCOMPARE(link.lines(), lines);
    QCOMPARE(link.events.texts(), events);
}

void TestPortChannel::noFragmentOutlivesThePort_data()
{
    QTest::addColumn<bool>("lose");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("closed and opened") << false << QStringList();
    QTest::newRow("lost and back") << true << QStringList{"Read error (5), Input/output error."};
}

void TestPortChannel::noFragmentOutlivesThePort()
{
    QFETCH(bool, lose);
    QFETCH(QStringList, errors);
    Link link(1);
    link.pty->write("HEL");
    QTRY_COMPARE(link.channel.messageBuffer, QByteArray("HEL"));
    if (lose) {
        QVERIFY(link.replaceDevice());
    } else {
        link.port.Close();
        link.port.Open();
    }
    link.pty->write("LO\r");
    QTRY_COMPARE(link.lines(),
                 (QStringList{"Port 1, Com1 Closed", "Port 1, Comm 1 Opened", "LO", ack1}));
    QCOMPARE(link.errors.texts, errors);
}

void TestPortChannel::failedAckWriteIsSaidAndLeavesNoFragment()
{
    Link link(1, {}, Link::LeaveReceiveUnbound);
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    link.pty->write("B0\r");
    QTRY_VERIFY(!events.isEmpty() && events.last().at(1).toInt() == 3);
    // The bytes are in; the line is gone before the ACK can go out.
    link.pty->closeMaster();
    guarded([&] { link.channel.receive(3); });
    QCOMPARE(link.errors.texts, QStringList{"Write error (5), Input/output error."});
    QVERIFY(link.channel.messageBuffer.isEmpty());
    QVERIFY(!link.channel.pollReset);
    // The answer that could not go out is said so, before the hang-up's close.
    QCOMPARE(link.lines(), (QStringList{"B0", "Port 1, Ack not sent", "Port 1, Com1 Closed"}));
    QCOMPARE(link.events.texts(),
             (QStringList{"MessageReceived B0", "AnswerNotSent ACK", "Lost COM1", "Closed COM1"}));
}

// A write error that leaves the port open, unlike a hang-up: the message left the buffer
// before its ACK, so the next message is not glued to it.
void TestPortChannel::failedAckWriteOnAnOpenPortLeavesNoFragment()
{
    Link link(1);
    SerialLine::failWritesForTesting(EINVAL);
    const auto writesAgain = qScopeGuard([] { SerialLine::failWritesForTesting(0); });
    link.pty->write("AB\r");
    QTRY_COMPARE(link.errors.texts, QStringList{"Write error (22), Invalid argument."});
    SerialLine::failWritesForTesting(0);
    QVERIFY(link.port.Active());
    link.pty->write("CD\r");
    QTRY_VERIFY(link.lines().contains(ack1));
    QCOMPARE(link.lines(), (QStringList{"AB", "Port 1, Ack not sent", "CD", ack1}));
}

void TestPortChannel::readFailureLosesThePort_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("events");
    const QString closed = QStringLiteral("Port 1, Com1 Closed");
    const QString notSent = QStringLiteral("Port 1, Ack not sent");
    QTest::newRow("part of a message")
        << QByteArray("AB") << QStringList{closed} << QStringList{"Lost COM1", "Closed COM1"};
    // The answers gathered for the write at the event's end can no longer go out.
    QTest::newRow("messages answered first")
        << QByteArray("A\rB\rC") << QStringList{"A", notSent, "B", notSent, closed}
        << QStringList{"MessageReceived A", "AnswerNotSent ACK", "MessageReceived B",
                       "AnswerNotSent ACK", "Lost COM1",         "Closed COM1"};
}

void TestPortChannel::readFailureLosesThePort()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, events);
    Link link(1, {}, Link::LeaveReceiveUnbound);
    QSignalSpy rxChar(&link.port, &TVaComm::OnRxChar);
    link.pty->write(bytes);
    QTRY_VERIFY(!rxChar.isEmpty() && rxChar.last().at(1).toInt() == bytes.size());
    link.pty->closeMaster();

    // The event claims more bytes than the device will now give.
    guarded([&] { link.channel.receive(int(bytes.size()) + 2); });
    QVERIFY(!link.timer.Enabled());
    QCOMPARE(link.errors.texts, QStringList{"Read error (5), Input/output error."});
    QVERIFY(link.port.lost());
    // What was read of the message went with the device.
    QVERIFY(link.channel.messageBuffer.isEmpty());
    QVERIFY(!link.channel.pollReset);
    QCOMPARE(link.lines(), lines);
    QCOMPARE(link.events.texts(), events);
}

void TestPortChannel::lostPortStandsStillUntilItIsBack_data()
{
    QTest::addColumn<Missing>("missing");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("lost while open")
        << Missing::WhileOpen
        << QStringList{"Lost COM1", "Closed COM1", "Opened COM1", "Back COM1"};
    // Only an open port loses its device: one never there is waited for all the same.
    QTest::newRow("missing at the first opening")
        << Missing::AtFirstOpening << QStringList{"Opened COM1", "Back COM1"};
    QTest::newRow("missing at a later opening")
        << Missing::AtLaterOpening << QStringList{"Closed COM1", "Opened COM1", "Back COM1"};
}

void TestPortChannel::lostPortStandsStillUntilItIsBack()
{
    QFETCH(Missing, missing);
    QFETCH(QStringList, events);
    // Nothing receives: the loss is seen by the port on its own, outside a receive event.
    Link link(1, {}, Link::LeaveReceiveUnbound, missing != Missing::AtFirstOpening);
    link.timer.setEnabled(true);
    if (missing == Missing::WhileOpen) {
        link.pty->closeMaster();
    } else {
        if (missing == Missing::AtLaterOpening)
            link.port.Close();
        QFile::remove(link.linkPath);
        guarded([&] { link.port.Open(); });
        QCOMPARE(link.errors.texts, QStringList{"Invalid port number (COM1)"});
    }
    QTRY_VERIFY(link.port.lost());
    QVERIFY(!link.timer.Enabled());

    link.pty = std::make_unique<PtyPair>();
    link.pointLinkAt(*link.pty);
    QTRY_VERIFY_WITH_TIMEOUT(link.port.Active(), 5000);
    QVERIFY(link.timer.Enabled());
    QCOMPARE(link.events.texts(), events);
    QVERIFY(link.events.allOnPort(1));
}

void TestPortChannel::answerRules_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<AnswerRules>("rules");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QStringList>("events");

    const QString nak1 = QStringLiteral("Port 1, Message answered with NAK");
    const QString none1 = QStringLiteral("Port 1, Message not answered");
    QTest::newRow("no rules") << 1 << rules(0, 0) << QByteArray("\x06\x06\x06")
                              << QStringList{"A", ack1, "B", ack1, "C", ack1} << true
                              << QStringList{"AnswerSent ACK", "AnswerSent ACK", "AnswerSent ACK"};
    QTest::newRow("NAK every 2") << 1 << rules(2, 0) << QByteArray("\x06\x15\x06")
                                 << QStringList{"A", ack1, "B", nak1, "C", ack1} << true
                                 << QStringList{"AnswerSent ACK", "AnswerSent NAK",
                                                "AnswerSent ACK"};
    QTest::newRow("drop every 3") << 1 << rules(0, 3) << QByteArray("\x06\x06")
                                  << QStringList{"A", ack1, "B", ack1, "C", none1} << true
                                  << QStringList{"AnswerSent ACK", "AnswerSent ACK", "NotAnswered"};
    QTest::newRow("every one NAKed: the countdown is not reset")
        << 1 << rules(1, 0) << QByteArray("\x15\x15\x15")
        << QStringList{"A", nak1, "B", nak1, "C", nak1} << false
        << QStringList{"AnswerSent NAK", "AnswerSent NAK", "AnswerSent NAK"};
    QTest::newRow("drop wins over NAK")
        << 1 << rules(1, 2) << QByteArray("\x15\x15")
        << QStringList{"A", nak1, "B", none1, "C", nak1} << false
        << QStringList{"AnswerSent NAK", "NotAnswered", "AnswerSent NAK"};
    QTest::newRow("port 2 texts") << 2 << rules(3, 2) << QByteArray("\x06\x15")
                                  << QStringList{"A", ack2,
                                                 "B", "Port 2, Message not answered",
                                                 "C", "Port 2, Message answered with NAK"}
                                  << true
                                  << QStringList{"AnswerSent ACK", "NotAnswered", "AnswerSent NAK"};
}

void TestPortChannel::answerRules()
{
    QFETCH(int, port);
    QFETCH(AnswerRules, rules);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, lines);
    QFETCH(bool, flag);
    QFETCH(QStringList, events);

    Link link(port, rules);
    // However the line cuts the bytes into receive events, each message is said with its
    // answer.
    link.pty->write("A\rB\rC\r");
    QTRY_COMPARE(link.lines(), lines);
    QCOMPARE(link.pty->readFor(50), wire);
    QCOMPARE(link.channel.pollReset, flag);
    QCOMPARE(link.events.texts().filter(QRegularExpression("^(Answer|NotAnswered)")), events);
}

void TestPortChannel::rulesCountFromTheOpening()
{
    Link link(1, rules(2, 0));
    QCOMPARE(link.opening,
             (QStringList{"Port 1, Comm 1 Opened", "Port 1, Answer rules: NAK every 2"}));
    link.pty->write("A\r");
    QCOMPARE(link.pty->read(1), QByteArray("\x06"));
    link.port.Close();
    link.port.Open();
    // The first message after the opening is the first again.
    link.pty->write("B\rC\r");
    QCOMPARE(link.pty->read(2), QByteArray("\x06\x15"));

    link.channel.setAnswerRules(rules(0, 4, 25));
    link.port.Close();
    link.port.Open();
    QCOMPARE(
        link.lines().mid(link.lines().size() - 2),
        (QStringList{"Port 1, Comm 1 Opened", "Port 1, Answer rules: Drop every 4, Delay 25 ms"}));
}

void TestPortChannel::delayedAnswersHoldNothingUp()
{
    Link slow(1, rules(2, 0, 2500));
    Link other(2);
    slow.pty->write("A\rB\r");
    QTRY_COMPARE(slow.lines(), (QStringList{"A", "B"}));
    // The other port is answered while this one's answers wait for their time.
    other.pty->write("C\r");
    QCOMPARE(other.pty->read(1, 1000), QByteArray("\x06"));
    QCOMPARE(slow.pty->readFor(10), QByteArray());
    QVERIFY(!slow.channel.pollReset);

    // Then both go, in order, each with its own rule.
    QCOMPARE(slow.pty->read(2, 5000), QByteArray("\x06\x15"));
    QTRY_COMPARE(slow.lines(), (QStringList{"A", "B", ack1, "Port 1, Message answered with NAK"}));
    QVERIFY(slow.channel.pollReset);

    // An answer still waiting when the port closes is not sent, and says so.
    slow.pty->write("D\r");
    QTRY_COMPARE(slow.lines().size(), 5);
    slow.port.Close();
    QCOMPARE(slow.lines().mid(4),
             (QStringList{"D", "Port 1, Ack not sent", "Port 1, Com1 Closed"}));
    QCOMPARE(slow.pty->readFor(2700), QByteArray());
    QCOMPARE(slow.events.texts().mid(4),
             (QStringList{"MessageReceived D", "AnswerNotSent ACK", "Closed COM1"}));
}

// A flood under a long delay: what waits stays bounded, and the line holds the peer.
void TestPortChannel::delayedAnswersAreBoundedByTheLine()
{
    Link slow(1, rules(0, 0, 600000));
    Link other(2);
    const int flood = int(4 * PortChannel::DelayedBound);
    QByteArray rest = QByteArray("M\r").repeated(flood);
    qsizetype most = 0;
    QElapsedTimer still;
    still.start();
    while (!rest.isEmpty() && still.elapsed() < 1000) {
        const ssize_t n = ::write(slow.pty->masterFd(), rest.constData(), size_t(rest.size()));
        if (n > 0) {
            rest.remove(0, n);
            still.restart();
        }
        QTest::qWait(5);
        most = std::max(most, slow.channel.delayedAnswers());
    }
    QVERIFY2(!rest.isEmpty(), "the line never held the peer");
    // The bound, and at most the answers of the chunk being read when it was reached.
    QVERIFY2(most >= PortChannel::DelayedBound && most <= PortChannel::DelayedBound + 2048,
             qPrintable(QString::number(most)));
    // The other port is served meanwhile.
    other.pty->write("P2\r");
    QCOMPARE(other.pty->read(1, 3000), QByteArray("\x06"));
    // A close says what could not go out, and lets the line go.
    slow.port.Close();
    QCOMPARE(slow.lines().count("Port 1, Ack not sent"), int(most));
    QCOMPARE(slow.channel.delayedAnswers(), 0);
}

// Exactly the bound, then one message more: the port holds the line at the bound and reads
// again once half the answers have gone out.
void TestPortChannel::lineHeldAtTheBoundIsLetGoAtHalf()
{
    // Long enough for the whole bound to be taken in before the first falls due.
    const int delayMs = 2000;
    Link slow(1, rules(0, 0, delayMs));
    const int bound = int(PortChannel::DelayedBound);
    PeerThread peer(
        [&](const std::atomic<bool>&) { slow.pty->write(QByteArray("M\r").repeated(bound)); });
    QTRY_COMPARE_WITH_TIMEOUT(slow.channel.delayedAnswers(), PortChannel::DelayedBound, delayMs);
    peer.join();

    qsizetype waitingWhenRead = -1;
    slow.log.onLine = [&](const QString& line) {
        if (line == QLatin1String("N"))
            waitingWhenRead = slow.channel.delayedAnswers();
    };
    slow.pty->write("N\r");
    QTRY_VERIFY_WITH_TIMEOUT(waitingWhenRead >= 0, delayMs + 10000);
    // Its own answer joins those still waiting.
    QVERIFY2(waitingWhenRead <= bound / 2 + 1, qPrintable(QString::number(waitingWhenRead)));
}

QTEST_GUILESS_MAIN(TestPortChannel)
#include "tst_portchannel.moc"

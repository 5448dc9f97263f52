#include "errorrecorder.h"
#include "eventlog.h"
#include "guard.h"
#include "portchannel.h"
#include "ptypair.h"
#include "recordinglog.h"
#include "tempconfig.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// One port of the link on a pseudo-terminal, its handler bound as the window binds it, and
// a log that keeps its lines.
struct Link
{
    explicit Link(int portNumber, bool bind = true)
        : channel(portNumber == 1 ? PortTraits::port1() : PortTraits::port2(), &port, &timer)
    {
        config.writeIni(TempConfig::devices({pty.slavePath()}));
        port.setFlowControl(fcXonXoff);
        port.Open();
        if (bind) {
            bindGuarded(&port, &TVaComm::OnRxChar, &port,
                        [this](QObject*, int count) { channel.receive(count, log); });
        }
    }

    QStringList lines() const { return log.lines; }

    TempConfig config;
    ErrorRecorder errors;
    PtyPair pty;
    TVaComm port;
    TTimer timer;
    RecordingLog log;
    PortChannel channel;
};

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

const QString ack1 = QStringLiteral("Port 1, Message acknowledged");
const QString ack2 = QStringLiteral("Port 2, Message acknowledged");

// Records, for each line, what the peer had received when it was added. A byte written
// before the line has ample time to arrive: the order seen cannot come from a slow line.
class WireWatchingLog : public EventLog
{
public:
    WireWatchingLog(EventLog& inner, int masterFd) : m_inner(inner), m_fd(masterFd) {}
    void AddLine(const QByteArray& msg) override
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 500) > 0) {
            char buf[16];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                wire.append(buf, n);
        }
        seen.append(qMakePair(QString::fromLatin1(msg), wire));
        m_inner.AddLine(msg);
    }
    QByteArray wire;
    QList<QPair<QString, QByteArray>> seen;

private:
    EventLog& m_inner;
    int m_fd;
};

} // namespace

class TestPortChannel : public QObject
{
    Q_OBJECT

private slots:
    void wireBytes_data();
    void wireBytes();
    void ackGoesOutBetweenTheMessageAndItsAcknowledgement();
    void messageInSeveralEvents();
    void port2PausesAfterEachAcknowledgedMessage();
    void ackGoesOutBeforeThePause_data();
    void ackGoesOutBeforeThePause();
    void inputKeepsFlowingWhileXoffHoldsTheAck();
    void bufferSurvivesCloseAndReopen();
    void readFailureMidEventKeepsWhatWasRead();
};

void TestPortChannel::wireBytes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("acks");

    QTest::newRow("HELLO CR LF") << 1 << QByteArray("HELLO\r\n") << QStringList{"HELLO", ack1}
                                 << true << 1;
    QTest::newRow("bare CR") << 1 << QByteArray("\r") << QStringList{"", ack1} << true << 1;
    QTest::newRow("LF inside") << 2 << QByteArray("AB\nCD\r") << QStringList{"ABCD", ack2} << true
                               << 1;
    QTest::newRow("S is text on port 1")
        << 1 << QByteArray("SET\r") << QStringList{"SET", ack1} << true << 1;
    QTest::newRow("S is a poll on port 2")
        << 2 << QByteArray("SET\r") << QStringList{"Port 2 received \"Poll\"", "ET", ack2} << true
        << 1;
    QTest::newRow("ACK and NAK mid message, port 1")
        << 1 << QByteArray("HE\x06LL\x15O\r")
        << QStringList{"Port 1, received \"ACK\"", "Port 1, received \"NAK\"", "HELLO", ack1}
        << true << 1;
    QTest::newRow("ACK and NAK mid message, port 2")
        << 2 << QByteArray("HE\x06LL\x15O\r")
        << QStringList{"Port 2 received \"ACK\"", "Port 2 received \"NAK\"", "HELLO", ack2} << true
        << 1;
    QTest::newRow("ACK and NAK leave the flag alone")
        << 1 << QByteArray("\x06\x15")
        << QStringList{"Port 1, received \"ACK\"", "Port 1, received \"NAK\""} << false << 0;
    QTest::newRow("8-bit bytes kept as they came")
        << 1 << QByteArray("\x00\x80\xFF\r", 4)
        << QStringList{latin1(QByteArray("\x00\x80\xFF", 3)), ack1} << true << 1;
}

void TestPortChannel::wireBytes()
{
    QFETCH(int, port);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(bool, flag);
    QFETCH(int, acks);

    Link link(port);
    link.timer.setEnabled(false);
    link.pty.write(bytes);
    QTRY_COMPARE(link.lines(), lines);
    QCOMPARE(link.channel.pollReset, flag);
    QCOMPARE(link.pty.readFor(50), QByteArray(acks, '\x06'));
    QVERIFY(link.channel.messageBuffer.isEmpty());
    QVERIFY(link.timer.Enabled());
    QCOMPARE(link.errors.texts, QStringList());
}

void TestPortChannel::ackGoesOutBetweenTheMessageAndItsAcknowledgement()
{
    Link link(1, false);
    WireWatchingLog log(link.log, link.pty.masterFd());
    bindGuarded(&link.port, &TVaComm::OnRxChar, this,
                [&](QObject*, int count) { link.channel.receive(count, log); });
    link.pty.write("HELLO\r\n");
    QTRY_COMPARE(log.seen.size(), 2);
    QCOMPARE(log.seen.at(0), qMakePair(QStringLiteral("HELLO"), QByteArray()));
    QCOMPARE(log.seen.at(1), qMakePair(ack1, QByteArray("\x06")));
}

void TestPortChannel::messageInSeveralEvents()
{
    Link link(1);
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    for (const char* piece : {"HE", "LL", "O", "\r\n"}) {
        link.pty.write(piece);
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
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::thread peer([&] {
        while (!stop) {
            pollfd p{link.pty.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char byte;
                if (::read(link.pty.masterFd(), &byte, 1) == 1 && byte == 0x06) {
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
    link.pty.write("A\rB\r");
    QTRY_VERIFY(link.lines().count(ack2) == 2);
    other.stop();
    stop = true;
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
    Link link(port, false);
    QElapsedTimer clock;
    clock.start();
    qint64 start = -1;
    qint64 end = -1;
    bindGuarded(&link.port, &TVaComm::OnRxChar, this, [&](QObject*, int count) {
        start = clock.nsecsElapsed();
        link.channel.receive(count, link.log);
        end = clock.nsecsElapsed();
    });
    // The peer times the ACK from its own thread, since the program may be held up.
    std::atomic<qint64> ackAt{-1};
    std::thread peer([&] {
        pollfd p{link.pty.masterFd(), POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 5000) > 0 && ::read(link.pty.masterFd(), &byte, 1) == 1 && byte == 0x06)
            ackAt = clock.nsecsElapsed();
    });
    link.pty.write("A\r");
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
    std::thread peer([&] {
        link.pty.write("\x13"
                       "A\r" +
                       filler + "\r\x11");
    });
    QTRY_COMPARE_WITH_TIMEOUT(link.lines().size(), 4, 20000);
    peer.join();
    QCOMPARE(link.lines(), (QStringList{"A", ack1, latin1(filler), ack1}));
    QCOMPARE(link.pty.readFor(50), QByteArray("\x06\x06"));
    QCOMPARE(link.errors.texts, QStringList());
}

void TestPortChannel::bufferSurvivesCloseAndReopen()
{
    Link link(1);
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    link.pty.write("HEL");
    QVERIFY(events.wait());
    link.port.Close();
    link.port.Open();
    link.pty.write("LO\r");
    QTRY_COMPARE(link.lines(), (QStringList{"HELLO", ack1}));
}

void TestPortChannel::readFailureMidEventKeepsWhatWasRead()
{
    Link link(1, false);
    QSignalSpy events(&link.port, &TVaComm::OnRxChar);
    link.pty.write("AB");
    QVERIFY(events.wait());
    const int waiting = events.last().at(1).toInt();
    link.pty.closeMaster();

    // The event claims more bytes than the device will now give.
    guarded([&] { link.channel.receive(waiting + 2, link.log); });
    QCOMPARE(link.channel.messageBuffer, QByteArray("AB").left(waiting));
    QVERIFY(!link.timer.Enabled());
    QCOMPARE(link.errors.texts, QStringList{"Read error (5), Input/output error."});
    QCOMPARE(link.lines(), QStringList());
}

QTEST_GUILESS_MAIN(TestPortChannel)
#include "tst_portchannel.moc"

#include "linkfixture.h"
#include "pollcountdown.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

QString expiry(int port)
{
    return QStringLiteral("Poll Timer %1 expired, send poll string").arg(port);
}

// The port's countdown with its timer held, so only the test's own ticks count.
struct Countdown : LinkFixture
{
    explicit Countdown(int port, bool open = false)
        : LinkFixture(port, {}, BindReceive, open), shown(&channel, &PortChannel::countdownChanged)
    {
        timer.setEnabled(false);
    }

    void tick()
    {
        guarded([&] { PollCountdown::tick(channel); });
    }

    QSignalSpy shown;
};

} // namespace

class TestPollCountdown : public QObject
{
    Q_OBJECT

private slots:
    void ports_data();
    void fromSixtyTheSixtyFirstTickExpires();
    void fromSixtyTheSixtyFirstTickExpires_data() { ports_data(); }
    void acknowledgedMessageRestartsAt59();
    void acknowledgedMessageRestartsAt59_data() { ports_data(); }
    void acknowledgedAtZeroExpiresFirst();
    void acknowledgedAtZeroExpiresFirst_data() { ports_data(); }
    void expiryPollsOnlyOnOpenPort1_data();
    void expiryPollsOnlyOnOpenPort1();
    void twoMessagesBetweenTicksActAsOne();
    void failedPollIsShownAndExpiresAgain();
    void receiveEventsHoldTheCountStill();
};

void TestPollCountdown::ports_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("port 1") << 1;
    QTest::newRow("port 2") << 2;
}

void TestPollCountdown::fromSixtyTheSixtyFirstTickExpires()
{
    QFETCH(int, port);
    Countdown c(port);
    QCOMPARE(c.channel.countdown(), 60);
    QList<int> expected;
    for (int n = 59; n >= 0; --n) {
        c.tick();
        expected.append(n);
    }
    QCOMPARE(c.channel.countdown(), 0);
    QCOMPARE(c.lines(), QStringList());

    c.tick();
    QCOMPARE(c.channel.countdown(), 59);
    QCOMPARE(c.lines(), QStringList{expiry(port)});
    QCOMPARE(c.events.texts(), QStringList{"CountdownExpired"});
    c.tick();
    expected << 59 << 58;
    // Each count is announced as it is set, for the window to show.
    QList<int> announced;
    for (const QList<QVariant>& signal : c.shown)
        announced.append(signal.at(0).toInt());
    QCOMPARE(announced, expected);
}

void TestPollCountdown::acknowledgedMessageRestartsAt59()
{
    QFETCH(int, port);
    Countdown c(port);
    c.channel.setCountdown(17);
    c.channel.pollReset = true;
    c.tick();
    QCOMPARE(c.channel.countdown(), 59);
    QVERIFY(!c.channel.pollReset);
    c.tick();
    QCOMPARE(c.channel.countdown(), 58);
}

void TestPollCountdown::acknowledgedAtZeroExpiresFirst()
{
    QFETCH(int, port);
    Countdown c(port);
    c.channel.setCountdown(0);
    c.channel.pollReset = true;
    c.tick();
    QCOMPARE(c.lines(), QStringList{expiry(port)});
    QCOMPARE(c.channel.countdown(), 59);
    QVERIFY(c.channel.pollReset);
    c.tick();
    QCOMPARE(c.channel.countdown(), 59);
    QVERIFY(!c.channel.pollReset);
    QCOMPARE(c.lines().size(), 1);
}

void TestPollCountdown::expiryPollsOnlyOnOpenPort1_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("port 1 open") << 1 << true << QByteArray("S")
                                 << QStringList{"CountdownExpired", "PollSent"};
    QTest::newRow("port 1 closed") << 1 << false << QByteArray() << QStringList{"CountdownExpired"};
    QTest::newRow("port 2 open") << 2 << true << QByteArray() << QStringList{"CountdownExpired"};
}

void TestPollCountdown::expiryPollsOnlyOnOpenPort1()
{
    QFETCH(int, port);
    QFETCH(bool, open);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, events);
    Countdown c(port, open);
    c.channel.setCountdown(0);
    c.tick();
    // A poll that goes out at once adds nothing to the expiry line.
    QCOMPARE(c.lines(), QStringList{expiry(port)});
    QCOMPARE(c.pty->readFor(100), wire);
    QCOMPARE(c.events.texts(), events);
    QCOMPARE(c.errors.texts, QStringList());
}

void TestPollCountdown::twoMessagesBetweenTicksActAsOne()
{
    Countdown c(1, true);
    c.channel.setCountdown(30);
    c.pty->write("A\r");
    c.pty->write("B\r");
    QCOMPARE(c.pty->read(2), QByteArray("\x06\x06"));
    c.timer.setEnabled(false);
    c.tick();
    QCOMPARE(c.channel.countdown(), 59);
    c.tick();
    QCOMPARE(c.channel.countdown(), 58);
}

void TestPollCountdown::failedPollIsShownAndExpiresAgain()
{
    Countdown c(1, true);
    c.channel.setCountdown(0);
    // The peer is gone before the program notices; the poll write is what finds out.
    c.pty->closeMaster();
    c.tick();
    QCOMPARE(c.errors.texts, QStringList{"Write error (5), Input/output error."});
    QCOMPARE(c.channel.countdown(), 0);
    QVERIFY(!c.port.Active());

    c.tick();
    QCOMPARE(c.channel.countdown(), 59);
    QCOMPARE(c.lines().count(expiry(1)), 2);
    QCOMPARE(c.errors.texts.size(), 1);
}

void TestPollCountdown::receiveEventsHoldTheCountStill()
{
    Countdown c(1, true);
    bindGuarded(&c.timer, &TTimer::OnTimer, this, [&] { PollCountdown::tick(c.channel); });
    c.timer.setInterval(300);
    c.timer.setEnabled(true);
    // Bytes every 30 ms: each receive event starts the 300 ms period again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 900) {
        c.pty->write("x");
        QTest::qWait(30);
    }
    QCOMPARE(c.channel.countdown(), 60);
    QTRY_COMPARE(c.channel.countdown(), 59);
}

QTEST_GUILESS_MAIN(TestPollCountdown)
#include "tst_pollcountdown.moc"

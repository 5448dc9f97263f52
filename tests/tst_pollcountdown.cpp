#include "formfixture.h"
#include "guard.h"
#include "portchannel.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

namespace {

// The window with both timers held, so only the test's own ticks count.
struct Countdown : FormFixture
{
    explicit Countdown(std::optional<QByteArray> settings = std::nullopt) : FormFixture(settings)
    {
        form->FormCreate(form.get());
        form->Timer1->setEnabled(false);
        form->Timer2->setEnabled(false);
    }

    QLabel* label(int port) const { return port == 1 ? form->Timer1label : form->Timer2label; }
    PortChannel& channel(int port) const { return port == 1 ? form->channel1() : form->channel2(); }
    void tick(int port) const
    {
        guarded([&] {
            if (port == 1)
                form->Timer1Timer(form->Timer1);
            else
                form->Timer2Timer(form->Timer2);
        });
    }
};

QString expiry(int port)
{
    return QStringLiteral("Poll Timer %1 expired, send poll string").arg(port);
}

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
    Countdown c;
    QStringList shown;
    for (int i = 0; i < 60; ++i) {
        c.tick(port);
        shown.append(c.label(port)->text());
    }
    QStringList expected;
    for (int n = 59; n >= 0; --n)
        expected.append(QString::number(n));
    QCOMPARE(shown, expected);
    QCOMPARE(c.messages(), QStringList());

    c.tick(port);
    QCOMPARE(c.label(port)->text(), QStringLiteral("59"));
    QCOMPARE(c.messages(), QStringList{expiry(port)});
    c.tick(port);
    QCOMPARE(c.label(port)->text(), QStringLiteral("58"));
    // The other port's count did not move.
    QCOMPARE(c.label(3 - port)->text(), QStringLiteral("60"));
}

void TestPollCountdown::acknowledgedMessageRestartsAt59()
{
    QFETCH(int, port);
    Countdown c;
    c.label(port)->setText(QStringLiteral("17"));
    c.channel(port).pollReset = true;
    c.tick(port);
    QCOMPARE(c.label(port)->text(), QStringLiteral("59"));
    QVERIFY(!c.channel(port).pollReset);
    c.tick(port);
    QCOMPARE(c.label(port)->text(), QStringLiteral("58"));
}

void TestPollCountdown::acknowledgedAtZeroExpiresFirst()
{
    QFETCH(int, port);
    Countdown c;
    c.label(port)->setText(QStringLiteral("0"));
    c.channel(port).pollReset = true;
    c.tick(port);
    QCOMPARE(c.messages(), QStringList{expiry(port)});
    QCOMPARE(c.label(port)->text(), QStringLiteral("59"));
    QVERIFY(c.channel(port).pollReset);
    c.tick(port);
    QCOMPARE(c.label(port)->text(), QStringLiteral("59"));
    QVERIFY(!c.channel(port).pollReset);
    QCOMPARE(c.messages().size(), 1);
}

void TestPollCountdown::expiryPollsOnlyOnOpenPort1_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("port 1 open") << QByteArray("port1=1\nport2=2\n") << 1 << QByteArray("S");
    QTest::newRow("port 1 closed") << QByteArray("port1=0\nport2=2\n") << 1 << QByteArray();
    QTest::newRow("port 2 open") << QByteArray("port1=1\nport2=2\n") << 2 << QByteArray();
}

void TestPollCountdown::expiryPollsOnlyOnOpenPort1()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, port);
    QFETCH(QByteArray, wire);
    Countdown c(settings);
    const int before = c.messages().size();
    c.label(port)->setText(QStringLiteral("0"));
    c.tick(port);
    QCOMPARE(c.messages().mid(before), QStringList{expiry(port)});
    QCOMPARE(c.ptys[0].readFor(100) + c.ptys[1].readFor(10), wire);
    QCOMPARE(c.errors.texts, QStringList());
}

void TestPollCountdown::twoMessagesBetweenTicksActAsOne()
{
    Countdown c("port1=1\n");
    c.label(1)->setText(QStringLiteral("30"));
    c.ptys[0].write("A\r");
    c.ptys[0].write("B\r");
    QCOMPARE(c.ptys[0].read(2), QByteArray("\x06\x06"));
    c.form->Timer1->setEnabled(false);
    c.tick(1);
    QCOMPARE(c.label(1)->text(), QStringLiteral("59"));
    c.tick(1);
    QCOMPARE(c.label(1)->text(), QStringLiteral("58"));
}

void TestPollCountdown::failedPollIsShownAndExpiresAgain()
{
    Countdown c("port1=1\n");
    c.label(1)->setText(QStringLiteral("0"));
    // The peer is gone before the program notices; the poll write is what finds out.
    c.ptys[0].closeMaster();
    c.tick(1);
    QCOMPARE(c.errors.texts, QStringList{"Write error (5), Input/output error."});
    QCOMPARE(c.label(1)->text(), QStringLiteral("0"));
    QVERIFY(!c.form->VaComm1->Active());

    c.tick(1);
    QCOMPARE(c.label(1)->text(), QStringLiteral("59"));
    QCOMPARE(c.messages().count(expiry(1)), 2);
    QCOMPARE(c.errors.texts.size(), 1);
}

void TestPollCountdown::receiveEventsHoldTheCountStill()
{
    Countdown c("port1=1\n");
    c.form->Timer1->setInterval(300);
    c.form->Timer1->setEnabled(true);
    // Bytes every 30 ms: each receive event starts the 300 ms period again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 900) {
        c.ptys[0].write("x");
        QTest::qWait(30);
    }
    QCOMPARE(c.label(1)->text(), QStringLiteral("60"));
    QTRY_COMPARE(c.label(1)->text(), QStringLiteral("59"));
}

QTEST_MAIN(TestPollCountdown)
#include "tst_pollcountdown.moc"

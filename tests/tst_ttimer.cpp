#include "ttimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class TestTTimer : public QObject
{
    Q_OBJECT

private slots:
    void runsFromConstructionEverySecond();
    void enablingARunningTimerKeepsItsPhase();
    void reenablingStartsAFullPeriod();
};

void TestTTimer::runsFromConstructionEverySecond()
{
    TTimer timer;
    QVERIFY(timer.Enabled());
    QCOMPARE(timer.Interval(), 1000);
    QSignalSpy ticks(&timer, &TTimer::OnTimer);
    QVERIFY(ticks.wait(1500));
    QCOMPARE(ticks.first().first().value<QObject*>(), &timer);
}

void TestTTimer::enablingARunningTimerKeepsItsPhase()
{
    TTimer timer;
    timer.setInterval(200);
    QSignalSpy ticks(&timer, &TTimer::OnTimer);
    QElapsedTimer clock;
    clock.start();
    // Were each of these a restart, the first tick would never come within the wait.
    while (clock.elapsed() < 300) {
        timer.setEnabled(true);
        QTest::qWait(20);
    }
    QVERIFY(ticks.count() >= 1);
}

void TestTTimer::reenablingStartsAFullPeriod()
{
    TTimer timer;
    timer.setInterval(300);
    QSignalSpy ticks(&timer, &TTimer::OnTimer);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
        timer.setEnabled(false);
        timer.setEnabled(true);
        QTest::qWait(20);
    }
    QCOMPARE(ticks.count(), 0);
    clock.restart();
    QVERIFY(ticks.wait(1000));
    QVERIFY(clock.elapsed() >= 250);
}

QTEST_GUILESS_MAIN(TestTTimer)
#include "tst_ttimer.moc"

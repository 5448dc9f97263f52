#include "ttimer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestTTimer : public QObject
{
    Q_OBJECT

private slots:
    void runsFromConstructionEverySecond();
    void enablingARunningTimerKeepsItsPhase();
    void reenablingStartsAFullPeriod();
    void periodResumesAfterARestartAndStopsWhenOff();
    void ticksKeepTheirTurnAmongQtsTimersAndPostedEvents();
#ifdef FERRIN_ALARM_LOOP
    void ticksGoOnWhileTheSystemRunsItsOwnLoop();
#endif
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

void TestTTimer::periodResumesAfterARestartAndStopsWhenOff()
{
    TTimer timer;
    timer.setInterval(200);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> ticks;
    connect(&timer, &TTimer::OnTimer, this, [&] { ticks.append(clock.elapsed()); });
    QTest::qWait(120);
    timer.setEnabled(false);
    timer.setEnabled(true);
    const qint64 restarted = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 3000);
    // A full period after the restart, then the interval again, not the rest of the
    // period that was cut short.
    QVERIFY2(ticks[0] - restarted >= 190, qPrintable(QString::number(ticks[0] - restarted)));
    QVERIFY2(ticks[1] - ticks[0] >= 180, qPrintable(QString::number(ticks[1] - ticks[0])));
    QVERIFY2(ticks[2] - ticks[1] >= 180, qPrintable(QString::number(ticks[2] - ticks[1])));

    timer.setEnabled(false);
    const qsizetype seen = ticks.size();
    QTest::qWait(500);
    QCOMPARE(ticks.size(), seen);
}

void TestTTimer::ticksKeepTheirTurnAmongQtsTimersAndPostedEvents()
{
    // Whichever loop waits for the ticks, Qt's own timers and posted calls still come, each
    // in its turn, and quitting the loop still ends it.
    TTimer timer;
    timer.setInterval(200);
    QStringList seen;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    connect(&timer, &TTimer::OnTimer, &loop, [&] {
        seen << QStringLiteral("tick");
        QMetaObject::invokeMethod(
            &loop, [&] { seen << QStringLiteral("posted"); }, Qt::QueuedConnection);
        if (seen.count(QStringLiteral("tick")) == 2)
            loop.quit();
    });
    QTimer::singleShot(100, &loop, [&] { seen << QStringLiteral("qt timer"); });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(seen, (QStringList{"qt timer", "tick", "posted", "tick"}));
    QVERIFY(clock.elapsed() >= 390 && clock.elapsed() < 2000);
}

#ifdef FERRIN_ALARM_LOOP
#include "alarmloop.h"

#include <QGuiApplication>

#include <windows.h>

void TestTTimer::ticksGoOnWhileTheSystemRunsItsOwnLoop()
{
    // A window being moved: the system's own loop hands messages on, and the program's loop
    // does not run until the move ends.
    TTimer timer;
    timer.setInterval(200);
    QSignalSpy ticks(&timer, &TTimer::OnTimer);
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    QVERIFY(window);
    PostMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    QVERIFY2(ticks.count() >= 3, qPrintable(QString::number(ticks.count())));
    PostMessageW(window, WM_EXITSIZEMOVE, 0, 0);
    QCoreApplication::processEvents();
    DestroyWindow(window);
}

int main(int argc, char** argv)
{
    AlarmLoop::install();
    QGuiApplication app(argc, argv);
    TestTTimer test;
    return QTest::qExec(&test, argc, argv);
}
#else
QTEST_GUILESS_MAIN(TestTTimer)
#endif
#include "tst_ttimer.moc"

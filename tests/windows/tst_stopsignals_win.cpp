#include "stopsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <windows.h>

// Windows' requests to stop reach the event loop as a stop request: a logoff or shutdown
// through the session messages every top-level window gets, and a console's control events.
class TestStopSignalsWin : public QObject
{
    Q_OBJECT

private slots:
    void sessionEndIsAStopRequest_data();
    void sessionEndIsAStopRequest();
    void consoleBreakIsAStopRequest();
};

void TestStopSignalsWin::sessionEndIsAStopRequest_data()
{
    QTest::addColumn<bool>("ending");
    QTest::newRow("session ends") << true;
    QTest::newRow("end called off") << false;
}

void TestStopSignalsWin::sessionEndIsAStopRequest()
{
    QFETCH(bool, ending);
    StopSignals signals_;
    QSignalSpy stop(&signals_, &StopSignals::stopRequested);
    const HWND window = FindWindowW(L"ferrin.StopSignals", nullptr);
    QVERIFY(window);
    // Asked first: the program lets the session end.
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
    QCOMPARE(stop.count(), 0);
    SendMessageW(window, WM_ENDSESSION, ending, 0);
    QCOMPARE(stop.count(), ending ? 1 : 0);
}

void TestStopSignalsWin::consoleBreakIsAStopRequest()
{
    StopSignals signals_;
    QSignalSpy stop(&signals_, &StopSignals::stopRequested);
    if (!GetConsoleWindow() && !AllocConsole())
        QSKIP("no console to send a control event to");
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        QSKIP("the console takes no control events here");
    QTRY_COMPARE(stop.count(), 1);
    QCOMPARE(stop.at(0).at(0).toInt(), int(CTRL_BREAK_EVENT));
}

QTEST_GUILESS_MAIN(TestStopSignalsWin)
#include "tst_stopsignals_win.moc"

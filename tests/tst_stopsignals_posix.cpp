// A stop asked for before there is an event loop, or an object to hear it, is not lost and
// does not end the process: it waits for the loop, and ends the run as any stop does.
#include "stopsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TestStopSignalsPosix : public QObject
{
    Q_OBJECT

private slots:
    void stopBeforeTheLoopWaitsForIt_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void stopBeforeTheLoopWaitsForIt()
    {
        QFETCH(int, signalNumber);
        StopSignals::catchFromNow();
        // Uncaught, this would end the test program here.
        QCOMPARE(::raise(signalNumber), 0);
        StopSignals watch;
        QSignalSpy stop(&watch, &StopSignals::stopRequested);
        QVERIFY(stop.wait(2000));
        QCOMPARE(stop.size(), 1);
        QCOMPARE(stop.first().at(0).toInt(), signalNumber);
    }
};

QTEST_GUILESS_MAIN(TestStopSignalsPosix)
#include "tst_stopsignals_posix.moc"

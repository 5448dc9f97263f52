#include "comports.h"
#include "errorrecorder.h"
#include "failfast.h"
#include "linksession.h"
#include "pollcountdown.h"
#include "ptypair.h"
#include "recordinglog.h"
#include "settingsfile.h"
#include "tempconfig.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The session on two ports with no window: COM1 to COM4 are pseudo-terminals whose peers are
// ptys[0..3], and the settings file says what is written to it.
struct Session
{
    explicit Session(const QByteArray& comportSetting = {})
    {
        QStringList paths;
        for (const PtyPair& pty : ptys)
            paths.append(pty.slavePath());
        config.writeIni(TempConfig::devices(paths) + "[Comport Setting]\n" + comportSetting);
        session = std::make_unique<LinkSession>(&port1, &timer1, &port2, &timer2, log);
    }

    QList<int> selection() const
    {
        const PortSettings& s = session->selection();
        return {s.port1, s.port2, s.baud1, s.baud2};
    }

    TempConfig config;
    ErrorRecorder errors;
    PtyPair ptys[4];
    TVaComm port1;
    TVaComm port2;
    TTimer timer1;
    TTimer timer2;
    RecordingLog log;
    std::unique_ptr<LinkSession> session;
};

QString opened(int port, int com)
{
    return port == 1 ? QStringLiteral("Port 1, Comm %1 Opened").arg(com)
                     : QStringLiteral("Port 2, Comm %1 Opened").arg(com);
}

} // namespace

class TestLinkSession : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SettingsFile::useRunPorts({}, {}); }
    void clashRule_data();
    void clashRule();
    void restartSetsEachGroupInTurn_data();
    void restartSetsEachGroupInTurn();
    void startUpWithoutSettingsTakesTheFirstItems();
    void shutdownClosesBothAndStopsTheCountdowns();
    void pollSecondsForTheRun_data();
    void pollSecondsForTheRun();
};

void TestLinkSession::clashRule_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<QString>("set");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("after");

    QTest::newRow("Port 1 onto Port 2's port moves on")
        << QList<int>{1, 2} << "port1" << 2 << QList<int>{3, 2};
    QTest::newRow("Port 2 onto COM4 wraps to none")
        << QList<int>{4, 2} << "port2" << 4 << QList<int>{4, 0};
    QTest::newRow("both none is no clash") << QList<int>{2, 0} << "port1" << 0 << QList<int>{0, 0};
    // Only a change runs the rule, as a click on the item already selected runs nothing.
    QTest::newRow("no change, no rule") << QList<int>{3, 3} << "port2" << 3 << QList<int>{3, 3};
    QTest::newRow("a baud change moves Port 1")
        << QList<int>{3, 3} << "baud2" << 1 << QList<int>{4, 3};
    QTest::newRow("a port beyond the items is clamped")
        << QList<int>{0, 2} << "port1" << 9 << QList<int>{4, 2};
}

void TestLinkSession::clashRule()
{
    QFETCH(QList<int>, before);
    QFETCH(QString, set);
    QFETCH(int, index);
    QFETCH(QList<int>, after);

    Session s;
    s.session->setSelection({before[0], before[1], 0, 0});
    QSignalSpy changed(s.session.get(), &LinkSession::selectionChanged);
    if (set.startsWith(u'p'))
        s.session->selectPort(set.back().digitValue(), index);
    else
        s.session->selectBaud(set.back().digitValue(), index);
    QCOMPARE(s.selection().mid(0, 2), after);
    QCOMPARE(changed.isEmpty(), before == after);
    // Selecting never opens anything.
    QVERIFY(!s.port1.Active() && !s.port2.Active());
    QCOMPARE(s.log.lines, QStringList());
}

void TestLinkSession::restartSetsEachGroupInTurn_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("given");
    QTest::addColumn<QList<int>>("after");

    // Port 1 is compared with Port 2 as it is before Port 2 is set.
    QTest::newRow("Port 1 gives way to what Port 2 held")
        << QByteArray("port1=3\nport2=2\n") << QList<int>{0, 3, 0, 0} << 0
        << QList<int>{4, 2, 0, 0};
    QTest::newRow("both on 2: Port 2 moves on")
        << QByteArray("port1=2\nport2=2\nBaud rate 1=1\nBaud rate 2=3\n") << QList<int>{0, 0, 0, 0}
        << 0 << QList<int>{2, 3, 1, 3};
    // Only a change runs a check: the ports' own settings, unchanged, leave the clash, and
    // the first baud setting runs Port 1's check.
    QTest::newRow("a baud setting moves Port 1")
        << QByteArray("port1=3\nport2=3\nBaud rate 1=1\n") << QList<int>{3, 3, 0, 0} << 0
        << QList<int>{4, 3, 1, 0};
    // What Port 2 held before has no say: Port 1 would give way to it otherwise.
    QTest::newRow("a port given for the run keeps its place")
        << QByteArray("port1=4\nport2=1\n") << QList<int>{0, 1, 0, 0} << 1
        << QList<int>{1, 2, 0, 0};
}

void TestLinkSession::restartSetsEachGroupInTurn()
{
    QFETCH(QByteArray, settings);
    QFETCH(QList<int>, before);
    QFETCH(int, given);
    QFETCH(QList<int>, after);

    Session s(settings);
    PtyPair run;
    if (given == 1)
        SettingsFile::useRunPorts({run.slavePath(), -1, {}}, {});
    s.session->setSelection({before[0], before[1], before[2], before[3]});
    QSignalSpy read(s.session.get(), &LinkSession::settingsRead);
    s.session->restart();

    QCOMPARE(read.size(), 1);
    QCOMPARE(s.selection(), after);
    QCOMPARE(s.log.lines, (QStringList{opened(1, after[0]), opened(2, after[1])}));
    QCOMPARE(s.port1.Baudrate(), ComPorts::Rates[after[2]]);
    QCOMPARE(s.port2.Baudrate(), ComPorts::Rates[after[3]]);
    QCOMPARE(s.port1.devicePath(), given == 1 ? run.slavePath() : s.ptys[after[0] - 1].slavePath());
    QVERIFY(s.timer1.Enabled() && s.timer2.Enabled());
    QCOMPARE(s.errors.texts, QStringList());
}

void TestLinkSession::startUpWithoutSettingsTakesTheFirstItems()
{
    ErrorRecorder errors;
    TempConfig config;
    TVaComm port1, port2;
    TTimer timer1, timer2;
    RecordingLog log;
    LinkSession session(&port1, &timer1, &port2, &timer2, log);
    session.startUp();
    const PortSettings& s = session.selection();
    QCOMPARE((QList<int>{s.port1, s.port2, s.baud1, s.baud2}), (QList<int>{0, 0, 0, 0}));
    QVERIFY(!port1.Active() && !port2.Active());
    QCOMPARE(log.lines, QStringList());
}

void TestLinkSession::shutdownClosesBothAndStopsTheCountdowns()
{
    Session s("port1=1\nport2=2\n");
    s.session->startUp();
    QVERIFY(s.port1.Active() && s.port2.Active());
    QSignalSpy state(s.session.get(), &LinkSession::linkStateChanged);
    s.log.lines.clear();
    s.session->shutdown();
    QCOMPARE(s.log.lines, (QStringList{"Port 1, Com1 Closed", "Port 2, Comm 2 Closed"}));
    QVERIFY(!s.timer1.Enabled() && !s.timer2.Enabled());
    QVERIFY(state.size() >= 2);
}

void TestLinkSession::pollSecondsForTheRun_data()
{
    QTest::addColumn<int>("seconds");
    QTest::newRow("the default") << 60;
    QTest::newRow("5") << 5;
    // After a message 0: the next tick runs out.
    QTest::newRow("1") << 1;
}

void TestLinkSession::pollSecondsForTheRun()
{
    QFETCH(int, seconds);
    Session s("port1=1\n");
    if (seconds != PortChannel::CountdownStart)
        s.session->setPollSeconds(seconds);
    s.session->startUp();
    PortChannel& channel = s.session->channel(1);
    QCOMPARE(channel.countdown(), seconds);
    // The port's own timer ticks once a second: the test ticks by hand.
    s.timer1.setEnabled(false);
    s.log.lines.clear();

    s.ptys[0].write("HELLO\r");
    QCOMPARE(s.ptys[0].read(1), QByteArray("\x06"));
    QTRY_VERIFY(channel.pollReset);
    s.timer1.setEnabled(false);
    PollCountdown::tick(channel);
    QCOMPARE(channel.countdown(), seconds - 1);
    for (int n = seconds - 1; n > 0; --n)
        PollCountdown::tick(channel);
    QCOMPARE(channel.countdown(), 0);
    PollCountdown::tick(channel);
    QCOMPARE(s.ptys[0].read(1), QByteArray("S"));
    QCOMPARE(s.log.lines.filter(QStringLiteral("expired")).size(), 1);
    QCOMPARE(channel.countdown(), seconds - 1);
}

QTEST_GUILESS_MAIN(TestLinkSession)
#include "tst_linksession.moc"

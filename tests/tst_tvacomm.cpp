#include "errorrecorder.h"
#include "guard.h"
#include "ptypair.h"
#include "tempconfig.h"
#include "tvacomm.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// COM1 on a pseudo-terminal, with the window's flow control; opened unless told not to.
struct PtyPort
{
    explicit PtyPort(bool open = true)
    {
        config.writeIni(TempConfig::devices({pty.slavePath()}));
        port.setFlowControl(fcXonXoff);
        if (open)
            port.Open();
    }

    TempConfig config;
    PtyPair pty;
    TVaComm port;
};

} // namespace

class TestTVaComm : public QObject
{
    Q_OBJECT

private slots:
    void everyByteArrivesExceptFlowControl();
    void writeCharReachesPeer();
    void readCharNeverWaits();
    void openErrors_data();
    void openErrors();
    void anOpenPortIsHeld();
    void lineSettingsHoldAfterEveryChange();
    void onlyXonResumesOutputAfterXoff();
    void bytesLeftByAFailedHandlerAreHandledWithoutNewOnes();
    void openFailuresSayWhy_data();
    void openFailuresSayWhy();
    void closeRaisesOnCloseButDestructionDoesNot();
    void errorInOnOpenIsShownAndPortStaysOpen();
    void peerHangUpIsReportedOnceAndClosesThePort();
    void hangUpDuringReadRaisesReadError();
};

void TestTVaComm::everyByteArrivesExceptFlowControl()
{
    PtyPort f(false);
    TVaComm& port = f.port;
    QByteArray received;
    QList<int> counts;
    connect(&port, &TVaComm::OnRxChar, this, [&](QObject* sender, int count) {
        QCOMPARE(sender, &port);
        counts.append(count);
        char byte;
        for (int i = 0; i < count; ++i) {
            if (port.ReadChar(byte))
                received.append(byte);
        }
    });
    port.Open();

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    f.pty.write(all);
    QTRY_COMPARE(received.size(), 254);

    // XON and XOFF are taken by the line discipline under software flow control.
    QByteArray expected = all;
    expected.remove(0x13, 1);
    expected.remove(0x11, 1);
    QCOMPARE(received, expected);
    QVERIFY(!counts.contains(0));
}

void TestTVaComm::writeCharReachesPeer()
{
    PtyPort f;
    QVERIFY(f.port.WriteChar(0x06));
    QVERIFY(f.port.WriteChar('\xFF'));
    QCOMPARE(f.pty.read(2), QByteArray("\x06\xFF", 2));
}

void TestTVaComm::readCharNeverWaits()
{
    PtyPort f;
    QElapsedTimer clock;
    clock.start();
    char byte;
    QVERIFY(!f.port.ReadChar(byte));
    QVERIFY(clock.elapsed() < 100);
}

void TestTVaComm::openErrors_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("portNum");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing device") << "/dev/does-not-exist" << 1 << "Invalid port number (COM1)";
    QTest::newRow("regular file") << "FILE" << 1 << "Can't open device COM1";
    QTest::newRow("directory") << "DIR" << 1 << "Can't open device COM1";
    QTest::newRow("port 0") << "PTY" << 0 << "Invalid port number (COM0)";
    QTest::newRow("port -1") << "PTY" << -1 << "Invalid port number (COM-1)";
    QTest::newRow("port 5") << "PTY" << 5 << "Invalid port number (COM5)";
}

void TestTVaComm::openErrors()
{
    QFETCH(QString, device);
    QFETCH(int, portNum);
    QFETCH(QString, message);

    TempConfig config;
    PtyPair pty;
    if (device == "FILE") {
        device = config.path() + "/plain";
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (device == "DIR") {
        device = config.path();
    } else if (device == "PTY") {
        device = pty.slavePath();
    }
    config.writeIni(TempConfig::devices({device}));

    TVaComm port;
    QSignalSpy opened(&port, &TVaComm::OnOpen);
    port.setPortNum(portNum);
    try {
        port.Open();
        QFAIL("Open succeeded");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), message);
    }
    QVERIFY(!port.Active());
    QCOMPARE(opened.count(), 0);
}

void TestTVaComm::anOpenPortIsHeld()
{
    TempConfig config;
    PtyPair pty1, pty2;
    config.writeIni(TempConfig::devices({pty1.slavePath(), pty2.slavePath()}));
    TVaComm port;
    port.Open();

    const QString busy = QStringLiteral("Can't perform this operation while port is open");
    QVERIFY_THROWS_EXCEPTION(PlatformError, port.Open());
    try {
        port.setPortNum(2);
        QFAIL("PortNum changed while open");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), busy);
    }
    QCOMPARE(port.PortNum(), 1);

    // The same device, also through a link to it, is held until the first port closes.
    QFile::link(pty1.slavePath(), config.path() + "/link");
    config.writeIni(TempConfig::devices({pty1.slavePath(), config.path() + "/link"}));
    for (const QString& second : {QStringLiteral("COM1"), QStringLiteral("COM2")}) {
        TVaComm other;
        other.setPortNum(second.back().digitValue());
        try {
            other.Open();
            QFAIL("the device was opened twice");
        } catch (const PlatformError& e) {
            QCOMPARE(e.message(), QStringLiteral("Can't open device ") + second);
        }
    }
}

void TestTVaComm::openFailuresSayWhy_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("hint");
    QTest::newRow("missing") << "/dev/does-not-exist"
                             << "Invalid port number (COM1)"
                             << "No such file or directory"
                             << "[Devices] entry COM1= of ";
    QTest::newRow("held by another opener") << "HELD"
                                            << "Can't open device COM1"
                                            << "Device or resource busy"
                                            << "Another program holds the port";
    QTest::newRow("no permission") << "NO ACCESS"
                                   << "Can't open device COM1"
                                   << "Permission denied"
                                   << "dialout group";
}

void TestTVaComm::openFailuresSayWhy()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, hint);

    TempConfig config;
    PtyPair pty;
    TVaComm holder;
    if (device == "HELD") {
        device = pty.slavePath();
        config.writeIni(TempConfig::devices({device}));
        holder.Open();
    } else if (device == "NO ACCESS") {
        if (geteuid() == 0)
            QSKIP("root opens any device; the program test runs this case as another user");
        device = pty.slavePath();
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0) == 0);
    }
    config.writeIni(TempConfig::devices({device}));

    TVaComm port;
    try {
        port.Open();
        QFAIL("Open succeeded");
    } catch (const PlatformError& e) {
        // The operator's text stays as it was; the detail says which device and why.
        QCOMPARE(e.message(), message);
        QCOMPARE(e.detail().devicePath, device);
        QCOMPARE(e.detail().reason, reason);
        QVERIFY2(e.detail().hint.contains(hint), qPrintable(e.detail().hint));
    }
}

void TestTVaComm::lineSettingsHoldAfterEveryChange()
{
    PtyPort f(false);
    TVaComm& port = f.port;
    QCOMPARE(port.Baudrate(), 1200);
    port.Open();

    // The master reads back the settings the program gave its end of the line.
    const auto check = [&](speed_t speed) {
        termios tio{};
        QCOMPARE(::tcgetattr(f.pty.masterFd(), &tio), 0);
        QCOMPARE(cfgetospeed(&tio), speed);
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(tio.c_cflag & PARENB));
        QVERIFY(!(tio.c_cflag & CSTOPB));
        QVERIFY(tio.c_iflag & IXON);
        QVERIFY(tio.c_iflag & IXOFF);
        QVERIFY(!(tio.c_iflag & IXANY));
        QVERIFY(tio.c_iflag & IGNBRK);
        QVERIFY(tio.c_iflag & IGNPAR);
    };
    check(B1200);
    if (QTest::currentTestFailed())
        return;
    port.setBaudrate(9600);
    check(B9600);
    if (QTest::currentTestFailed())
        return;
    port.setFlowControl(fcXonXoff);
    check(B9600);
}

void TestTVaComm::onlyXonResumesOutputAfterXoff()
{
    PtyPort f;
    QSignalSpy received(&f.port, &TVaComm::OnRxChar);
    // The byte after the XOFF arriving proves the XOFF has been taken in.
    f.pty.write("\x13Z");
    QVERIFY(received.wait());
    char byte = 0;
    QVERIFY(f.port.ReadChar(byte));
    QCOMPARE(byte, 'Z');

    QVERIFY(!f.port.WriteChar(0x06));
    QCOMPARE(f.pty.readFor(50), QByteArray());
    f.pty.write("\x11");
    QVERIFY(f.port.WriteChar(0x06));
    QCOMPARE(f.pty.read(1), QByteArray("\x06"));
}

void TestTVaComm::bytesLeftByAFailedHandlerAreHandledWithoutNewOnes()
{
    ErrorRecorder errors;
    PtyPort f;
    QByteArray handled;
    bindGuarded(&f.port, &TVaComm::OnRxChar, this, [&] {
        char byte;
        if (f.port.ReadChar(byte))
            handled.append(byte);
        throw PlatformError(QStringLiteral("handler failed"));
    });
    f.pty.write("ABC");
    QTRY_COMPARE(handled, QByteArray("ABC"));
    QVERIFY(errors.texts.contains("handler failed."));
}

void TestTVaComm::closeRaisesOnCloseButDestructionDoesNot()
{
    TempConfig config;
    PtyPair pty;
    config.writeIni(TempConfig::devices({pty.slavePath()}));
    int closes = 0;
    {
        TVaComm port;
        connect(&port, &TVaComm::OnClose, this, [&] { ++closes; });
        port.Close();
        QCOMPARE(closes, 0);
        port.Open();
        port.Close();
        QCOMPARE(closes, 1);
        QVERIFY(!port.Active());
        port.Open();
    }
    QCOMPARE(closes, 1);
}

void TestTVaComm::errorInOnOpenIsShownAndPortStaysOpen()
{
    ErrorRecorder errors;
    PtyPort f(false);
    bindGuarded(&f.port, &TVaComm::OnOpen, this,
                [] { throw PlatformError(QStringLiteral("handler failed")); });
    f.port.Open();
    QVERIFY(f.port.Active());
    QCOMPARE(errors.texts, QStringList{"handler failed."});
}

void TestTVaComm::peerHangUpIsReportedOnceAndClosesThePort()
{
    ErrorRecorder errors;
    PtyPort f;
    QSignalSpy closed(&f.port, &TVaComm::OnClose);

    f.pty.closeMaster();
    QTRY_VERIFY(!f.port.Active());
    QCOMPARE(closed.count(), 1);

    // Nothing spins once the error has been handled.
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU in an idle second").arg(used)));
    QCOMPARE(errors.texts, QStringList{"Read error (5), Input/output error."});
    QCOMPARE(errors.lines, QStringList{"ferrin: Read error (5), Input/output error. (" +
                                       f.pty.slavePath() + ": Input/output error)"});
}

void TestTVaComm::hangUpDuringReadRaisesReadError()
{
    PtyPort f;
    TVaComm& port = f.port;
    QSignalSpy closed(&port, &TVaComm::OnClose);
    QSignalSpy received(&port, &TVaComm::OnRxChar);
    f.pty.write("AB");
    QVERIFY(received.wait());
    char a, b, c;
    QVERIFY(port.ReadChar(a) && port.ReadChar(b));
    f.pty.closeMaster();
    try {
        port.ReadChar(c);
        QFAIL("a hung-up device read without error");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), QStringLiteral("Read error (5), Input/output error"));
    }
    QCOMPARE(QByteArray() + a + b, QByteArray("AB"));
    QVERIFY(!port.Active());
    QCOMPARE(closed.count(), 1);
}

QTEST_GUILESS_MAIN(TestTVaComm)
#include "tst_tvacomm.moc"

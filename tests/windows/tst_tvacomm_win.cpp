#include "errorrecorder.h"
#include "platformerror.h"
#include "tempconfig.h"
#include "tvacomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <windows.h>

namespace {

// The far end of a cable, opened as a plain Windows serial device (COM8 is COM1's peer).
class Peer
{
public:
    explicit Peer(int number)
    {
        const QString name = QStringLiteral("\\\\.\\COM%1").arg(number);
        m_handle = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(m_handle, &dcb);
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutX = dcb.fInX = FALSE;
        SetCommState(m_handle, &dcb);
        COMMTIMEOUTS none{};
        SetCommTimeouts(m_handle, &none);
        PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~Peer()
    {
        if (isValid())
            CloseHandle(m_handle);
    }
    bool isValid() const { return m_handle != INVALID_HANDLE_VALUE; }

    void write(const QByteArray& bytes)
    {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        if (!WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), nullptr, &ov))
            GetOverlappedResult(m_handle, &ov, &moved, TRUE);
        CloseHandle(ov.hEvent);
    }

    // Up to `count` bytes within timeoutMs, handling Qt events meanwhile.
    QByteArray read(int count, int timeoutMs = 5000)
    {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        while (got.size() < count) {
            char byte = 0;
            DWORD moved = 0;
            ResetEvent(ov.hEvent);
            if (!ReadFile(m_handle, &byte, 1, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
                break;
            while (WaitForSingleObject(ov.hEvent, 10) == WAIT_TIMEOUT && !deadline.hasExpired())
                QCoreApplication::processEvents();
            if (deadline.hasExpired())
                CancelIoEx(m_handle, &ov);
            if (GetOverlappedResult(m_handle, &ov, &moved, TRUE) && moved == 1)
                got.append(byte);
            else
                break;
        }
        CloseHandle(ov.hEvent);
        return got;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// COM1 at 9600 with XON/XOFF, as the window opens it, and its peer.
struct OpenLine
{
    OpenLine()
    {
        comm.setFlowControl(fcXonXoff);
        comm.setBaudrate(9600);
        comm.setPortNum(1);
        comm.Open();
    }
    TempConfig config;
    Peer peer{8};
    TVaComm comm;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

} // namespace

// TVaComm on Windows' own serial devices, through Wine's mapping of COM ports onto
// pseudo-terminals.
class TestTVaCommWin : public QObject
{
    Q_OBJECT

private slots:
    void opensAndCloses();
    void openFailures_data();
    void openFailures();
    void setUpFailureClosesAgain();
    void openTwiceIsRefused();
    void writesEachByte();
    void receivesEveryByteButFlowControl();
    void receiveEventWaitsForItsHandler();
    void readNeverWaitsForTheLine();
    void noReceiveAfterClose();
    void rateChangesWhileOpen();
    void hangUpIsReportedOnceAndClosesThePort();
};

void TestTVaCommWin::opensAndCloses()
{
    TempConfig config;
    TVaComm comm;
    QSignalSpy opened(&comm, &TVaComm::OnOpen);
    QSignalSpy closed(&comm, &TVaComm::OnClose);
    comm.setPortNum(2);
    QCOMPARE(comm.devicePath(), QStringLiteral("\\\\.\\COM2"));
    comm.Open();
    QVERIFY(comm.Active());
    QCOMPARE(opened.count(), 1);
    try {
        comm.setPortNum(1);
        QFAIL("the port number changed while open");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), QStringLiteral("Can't perform this operation while port is open"));
    }
    comm.Close();
    QVERIFY(!comm.Active());
    comm.Close();
    QCOMPARE(closed.count(), 1);
}

void TestTVaCommWin::openFailures_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("beyond COM4") << 5 << "Invalid port number (COM5)";
    QTest::newRow("zero") << 0 << "Invalid port number (COM0)";
    QTest::newRow("negative") << -1 << "Invalid port number (COM-1)";
}

void TestTVaCommWin::openFailures()
{
    QFETCH(int, port);
    QFETCH(QString, message);
    TempConfig config;
    TVaComm comm;
    QSignalSpy opened(&comm, &TVaComm::OnOpen);
    comm.setPortNum(port);
    try {
        comm.Open();
        QFAIL("opened");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), message);
    }
    QVERIFY(!comm.Active());
    QCOMPARE(opened.count(), 0);
}

// COM3 is /dev/null: it opens, but takes no line settings. The failed open closes the
// device again, so a second attempt fails the same way instead of finding it taken.
void TestTVaCommWin::setUpFailureClosesAgain()
{
    TempConfig config;
    TVaComm comm;
    QSignalSpy opened(&comm, &TVaComm::OnOpen);
    comm.setPortNum(3);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            comm.Open();
            QFAIL("opened");
        } catch (const PlatformError& e) {
            QCOMPARE(e.message(), QStringLiteral("Error writing dcb (6), Invalid handle."));
        }
        QVERIFY(!comm.Active());
    }
    QCOMPARE(opened.count(), 0);
}

void TestTVaCommWin::openTwiceIsRefused()
{
    OpenLine line;
    try {
        line.comm.Open();
        QFAIL("opened while open");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), QStringLiteral("Can't perform this operation while port is open"));
    }
    QVERIFY(line.comm.Active());
}

void TestTVaCommWin::writesEachByte()
{
    OpenLine line;
    QVERIFY(line.peer.isValid());
    const QByteArray bytes("\x06S\x00\xFF\r", 5);
    for (char byte : bytes)
        QVERIFY(line.comm.WriteChar(byte));
    QCOMPARE(line.peer.read(bytes.size()), bytes);
}

// Under XON/XOFF the driver keeps the peer's 0x11 and 0x13; every other value arrives as sent.
// The last XON lets the line send again after the XOFF among the bytes.
void TestTVaCommWin::receivesEveryByteButFlowControl()
{
    OpenLine line;
    QVERIFY(line.peer.isValid());
    QByteArray all, expected;
    for (int i = 0; i < 256; ++i) {
        all.append(char(i));
        if (i != 0x11 && i != 0x13)
            expected.append(char(i));
    }
    QByteArray got;
    int events = 0;
    QObject::connect(&line.comm, &TVaComm::OnRxChar, [&](QObject* sender, int count) {
        QCOMPARE(sender, &line.comm);
        QVERIFY(count > 0);
        ++events;
        char byte = 0;
        for (int i = 0; i < count; ++i)
            if (line.comm.ReadChar(byte))
                got.append(byte);
    });
    line.peer.write(all + '\x11');
    QVERIFY2(waitFor([&] { return got.size() >= expected.size(); }), got.toHex().constData());
    QCOMPARE(got, expected);
    QVERIFY(events >= 1);
}

// The watcher hands over one event and waits: bytes that come while the handler runs are
// announced by the next event, never by two at once.
void TestTVaCommWin::receiveEventWaitsForItsHandler()
{
    OpenLine line;
    QVERIFY(line.peer.isValid());
    int inside = 0, most = 0, events = 0;
    QByteArray got;
    QObject::connect(&line.comm, &TVaComm::OnRxChar, [&](QObject*, int count) {
        most = std::max(most, ++inside);
        ++events;
        char byte = 0;
        if (line.comm.ReadChar(byte))
            got.append(byte);
        // Only the first byte is read here; the rest stays for the events that follow.
        Q_UNUSED(count);
        QTest::qWait(20);
        --inside;
    });
    line.peer.write("ABC");
    QVERIFY(waitFor([&] { return got.size() == 3; }));
    QCOMPARE(got, QByteArray("ABC"));
    QCOMPARE(most, 1);
}

void TestTVaCommWin::readNeverWaitsForTheLine()
{
    OpenLine line;
    char byte = 0;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!line.comm.ReadChar(byte));
    QVERIFY(timer.elapsed() < 500);
}

void TestTVaCommWin::noReceiveAfterClose()
{
    OpenLine line;
    QVERIFY(line.peer.isValid());
    QSignalSpy received(&line.comm, &TVaComm::OnRxChar);
    line.comm.Close();
    line.peer.write("late");
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);
}

void TestTVaCommWin::rateChangesWhileOpen()
{
    OpenLine line;
    line.comm.setBaudrate(1200);
    QVERIFY(line.comm.WriteChar('x'));
    QCOMPARE(line.peer.read(1), QByteArray("x"));
}

// COM4's peer takes one byte and hangs up, as an unplugged adapter does.
void TestTVaCommWin::hangUpIsReportedOnceAndClosesThePort()
{
    ErrorRecorder errors;
    TempConfig config;
    TVaComm comm;
    QSignalSpy closed(&comm, &TVaComm::OnClose);
    comm.setPortNum(4);
    comm.Open();
    QVERIFY(comm.WriteChar('x'));
    QVERIFY(waitFor([&] { return !comm.Active(); }));
    QTest::qWait(300);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(errors.texts, QStringList{"Read error (109), Broken pipe."});
}

QTEST_GUILESS_MAIN(TestTVaCommWin)

#include "tst_tvacomm_win.moc"

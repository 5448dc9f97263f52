#include "errorrecorder.h"
#include "failfast.h"
#include "guard.h"
#include "openfailure.h"
#include "platformerror.h"
#include "serialline.h"
#include "serialpeer.h"
#include "tvacomm.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <tuple>

// What the serial component promises on every system, against the peer each system gives
// (serialpeer.h). What only one system has is tested beside this, in its own program.

namespace {

constexpr char XON = 0x11;
constexpr char XOFF = 0x13;
constexpr char ACK = 0x06;

using Via = SerialPeer::Via;

// COM<n> at 9600 with XON/XOFF, as the window opens it, and its peer.
struct Line
{
    explicit Line(int comNumber = 1, bool open = true, Via via = Via::Device) : peer(comNumber, via)
    {
        port.setPortNum(comNumber);
        port.setBaudrate(9600);
        port.setFlowControl(fcXonXoff);
        if (open)
            this->open();
    }

    // Across the network the port opens once the server is reached, and the server sets
    // the device after that: the device does XON/XOFF once it has.
    void open()
    {
        port.Open();
        // One that does not fails the test's next check.
        std::ignore = QTest::qWaitFor([this] { return port.Active() && peer.xonXoffSet(); }, 10000);
    }

    SerialPeer peer;
    TVaComm port;
};

// The rows of a case that holds wherever the device is: a line of the system's own, or a
// serial server's port across the loopback.
void addVia(const char* name = "")
{
    QTest::addColumn<Via>("via");
    QTest::addRow("%sdevice", name) << Via::Device;
    QTest::addRow("%srfc2217", name) << Via::Rfc2217;
}

// Answers every CR with ACK, as the link does, and counts the messages.
void answerMessages(TVaComm& port, int& messages)
{
    bindGuarded(&port, &TVaComm::OnRxChar, &port, [&port, &messages] {
        char byte;
        while (port.ReadChar(byte)) {
            if (byte == '\r') {
                ++messages;
                port.WriteChar(ACK);
            }
        }
    });
}

enum class Trouble { None, Missing, HeldElsewhere, HeldByOtherPort, Forbidden, HungUp };

} // namespace

Q_DECLARE_METATYPE(Trouble)
Q_DECLARE_METATYPE(Via)

// Run where the system's tests can reach a peer so.
#define SKIP_UNLESS_AVAILABLE(via)                                                                 \
    if (!SerialPeer::available(via))                                                               \
    QSKIP("ser2net is not installed (scripts/setup.sh ser2net installs it)")
Q_DECLARE_METATYPE(SerialLine::Step)

class TestTVaComm : public QObject
{
    Q_OBJECT

private slots:
    void everyByteButFlowControlArrives_data() { addVia(); }
    void everyByteButFlowControlArrives();
    void oneReceiveEventAtATime_data() { addVia(); }
    void oneReceiveEventAtATime();
    void readingNeverWaits();
    void writingReachesThePeer_data() { addVia(); }
    void writingReachesThePeer();
    void bytesLeftByAFailedHandlerGetAnEventOfTheirOwn();

    void openErrors_data();
    void openErrors();
    void anOpenPortKeepsItsNumber();
    void setUpTextsInOrder_data();
    void setUpTextsInOrder();

    void hungUpLineIsReportedOnceAndThePortLost_data();
    void hungUpLineIsReportedOnceAndThePortLost();
    void portOpensByItselfWhenItsDeviceCan_data();
    void portOpensByItselfWhenItsDeviceCan();
    void closeEndsEverything();
    void errorInOnOpenIsShownAndThePortStaysOpen();

    void heldByteGoesOutAfterXonAndIsNeverClaimedBefore();
    void heldBytesAreNotSentWhenThePortGoes_data();
    void heldBytesAreNotSentWhenThePortGoes();
    void whatTheSystemStillHoldsAtCloseIsSaidDropped_data();
    void whatTheSystemStillHoldsAtCloseIsSaidDropped();
    void aPeerThatHoldsOurOutputAndFloodsIsHeldByTheLine();
};

void TestTVaComm::everyByteButFlowControlArrives()
{
    QFETCH(Via, via);
    SKIP_UNLESS_AVAILABLE(via);
    Line line(1, false, via);
    QByteArray received;
    QList<int> counts;
    connect(&line.port, &TVaComm::OnRxChar, this, [&](QObject* sender, int count) {
        QCOMPARE(sender, &line.port);
        counts.append(count);
        char byte;
        for (int i = 0; i < count; ++i) {
            if (line.port.ReadChar(byte))
                received.append(byte);
        }
    });
    line.open();

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // The XON at the end undoes the XOFF among them.
    line.peer.write(all + XON);
    QTRY_COMPARE(received.size(), 254);
    QByteArray expected = all;
    expected.remove(XOFF, 1);
    expected.remove(XON, 1);
    QCOMPARE(received, expected);
    QVERIFY(!counts.contains(0));
}

void TestTVaComm::oneReceiveEventAtATime()
{
    QFETCH(Via, via);
    SKIP_UNLESS_AVAILABLE(via);
    Line line(1, true, via);
    int inside = 0, most = 0;
    QByteArray got;
    connect(&line.port, &TVaComm::OnRxChar, this, [&] {
        most = std::max(most, ++inside);
        char byte = 0;
        // One byte per event, and a pause that lets other events run: the rest waits for
        // the events that follow, never for one inside this one.
        if (line.port.ReadChar(byte))
            got.append(byte);
        QTest::qWait(20);
        --inside;
    });
    line.peer.write("ABC");
    QTRY_COMPARE(got, QByteArray("ABC"));
    line.peer.write("D");
    QTRY_COMPARE(got, QByteArray("ABCD"));
    QCOMPARE(most, 1);
}

void TestTVaComm::readingNeverWaits()
{
    Line line;
    QElapsedTimer clock;
    clock.start();
    char byte;
    QVERIFY(!line.port.ReadChar(byte));
    QVERIFY(clock.elapsed() < 500);
}

void TestTVaComm::writingReachesThePeer()
{
    QFETCH(Via, via);
    SKIP_UNLESS_AVAILABLE(via);
    Line line(1, true, via);
    const QByteArray bytes("\x06S\x00\xFF\r", 5);
    int calls = 0;
    for (char byte : bytes)
        QVERIFY(line.port.WriteChar(byte, [&](bool) { ++calls; }));
    QCOMPARE(line.peer.read(bytes.size()), bytes);
    QCOMPARE(line.port.waitingOutput(), 0);
    // Sent at once: nothing is reported later.
    QTest::qWait(50);
    QCOMPARE(calls, 0);
    // A rate changed while open still carries bytes.
    line.port.setBaudrate(1200);
    QVERIFY(line.port.WriteChar('x'));
    QCOMPARE(line.peer.read(1), QByteArray("x"));
}

void TestTVaComm::bytesLeftByAFailedHandlerGetAnEventOfTheirOwn()
{
    ErrorRecorder errors;
    Line line;
    QByteArray handled;
    bindGuarded(&line.port, &TVaComm::OnRxChar, this, [&] {
        char byte;
        if (line.port.ReadChar(byte))
            handled.append(byte);
        throw PlatformError(QStringLiteral("handler failed"));
    });
    line.peer.write("ABC");
    QTRY_COMPARE(handled, QByteArray("ABC"));
    QVERIFY(errors.texts.contains("handler failed."));
}

void TestTVaComm::openErrors_data()
{
    QTest::addColumn<int>("portNum");
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("message");
    // Waited for: it opens by itself when it can.
    QTest::addColumn<bool>("waited");

    QTest::newRow("missing device")
        << 1 << Trouble::Missing << "Invalid port number (COM1)" << true;
    QTest::newRow("held by another program")
        << 1 << Trouble::HeldElsewhere << "Can't open device COM1" << true;
    QTest::newRow("held by our other port")
        << 1 << Trouble::HeldByOtherPort << "Can't open device COM1" << true;
    QTest::newRow("not permitted") << 1 << Trouble::Forbidden << "Can't open device COM1" << true;
    QTest::newRow("port 0") << 0 << Trouble::None << "Invalid port number (COM0)" << false;
    QTest::newRow("port -1") << -1 << Trouble::None << "Invalid port number (COM-1)" << false;
    QTest::newRow("port 5") << 5 << Trouble::None << "Invalid port number (COM5)" << false;
}

void TestTVaComm::openErrors()
{
    QFETCH(int, portNum);
    QFETCH(Trouble, trouble);
    QFETCH(QString, message);
    QFETCH(bool, waited);

    SerialPeer peer;
    TVaComm other;
    switch (trouble) {
    case Trouble::Missing:
        peer.goMissing();
        break;
    case Trouble::HeldElsewhere:
        if (!peer.holdElsewhere())
            QSKIP("another program cannot hold a device here (Wine opens one twice)");
        break;
    case Trouble::HeldByOtherPort:
        other.Open();
        break;
    case Trouble::Forbidden:
        if (!peer.forbid())
            QSKIP("these rights open any device; tst_tvacomm_unprivileged runs this");
        break;
    default:
        break;
    }

    TVaComm port;
    QSignalSpy opened(&port, &TVaComm::OnOpen);
    port.setPortNum(portNum);
    try {
        port.Open();
        QFAIL("Open succeeded");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), message);
        // Below the text: the device and the system's reason, where there is a device.
        if (portNum == 1) {
            QCOMPARE(e.detail().devicePath, peer.devicePath());
            QVERIFY(!e.detail().reason.isEmpty());
        }
    }
    QVERIFY(!port.Active());
    QCOMPARE(port.lost(), waited);
    QCOMPARE(opened.count(), 0);
}

void TestTVaComm::anOpenPortKeepsItsNumber()
{
    Line line;
    const QString busy = QStringLiteral("Can't perform this operation while port is open");
    QCOMPARE(openFailure(line.port), busy);
    try {
        line.port.setPortNum(2);
        QFAIL("PortNum changed while open");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), busy);
    }
    QCOMPARE(line.port.PortNum(), 1);
    QVERIFY(line.port.Active());
}

void TestTVaComm::setUpTextsInOrder_data()
{
    QTest::addColumn<SerialLine::Step>("step");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("line settings") << SerialLine::Step::LineSettings << "Error writing dcb (%1), ";
    QTest::newRow("buffers") << SerialLine::Step::Buffers << "Error initializing buffers (%1), ";
    QTest::newRow("timeouts") << SerialLine::Step::Timeouts << "Error setting timeouts (%1), ";
    QTest::newRow("event mask") << SerialLine::Step::EventMask << " Error setting EventMask (%1), ";
}

void TestTVaComm::setUpTextsInOrder()
{
    QFETCH(SerialLine::Step, step);
    QFETCH(QString, pattern);
    constexpr int code = 31;

    Line line(1, false);
    QSignalSpy opened(&line.port, &TVaComm::OnOpen);
    SerialLine::failSetUpStepForTesting(step, code);
    // Twice: the failed open closed the device again, so the second finds it free.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString message = openFailure(line.port);
        QVERIFY2(message.startsWith(pattern.arg(code)), qPrintable(message));
        QVERIFY(message.size() > pattern.arg(code).size());
        QVERIFY(!line.port.Active());
        QVERIFY(!line.port.lost());
    }
    SerialLine::failSetUpStepForTesting(std::nullopt);
    QCOMPARE(opened.count(), 0);
    line.port.Open();
    QVERIFY(line.port.Active());
}

void TestTVaComm::hungUpLineIsReportedOnceAndThePortLost_data()
{
    QTest::addColumn<bool>("seenByReadChar");
    QTest::addColumn<bool>("inputHeld");
    QTest::addColumn<Via>("via");
    QTest::newRow("seen while waiting") << false << false << Via::Device;
    QTest::newRow("seen by ReadChar") << true << false << Via::Device;
    // An owner that can take no more input still learns that the device went.
    QTest::newRow("seen while the input is held") << false << true << Via::Device;
    // The server stops: the connection drops. Only the event loop sees it.
    QTest::newRow("seen while waiting, rfc2217") << false << false << Via::Rfc2217;
    QTest::newRow("seen while the input is held, rfc2217") << false << true << Via::Rfc2217;
}

void TestTVaComm::hungUpLineIsReportedOnceAndThePortLost()
{
    QFETCH(bool, seenByReadChar);
    QFETCH(bool, inputHeld);
    QFETCH(Via, via);
    SKIP_UNLESS_AVAILABLE(via);
#ifdef Q_OS_WIN
    // Windows tells of a vanished device only to a read or a write.
    if (inputHeld && via == Via::Device)
        QSKIP("a held COM port on Windows sees a hang-up only at its next read or write");
#endif
    ErrorRecorder errors;
    Line line(1, true, via);
    QSignalSpy closed(&line.port, &TVaComm::OnClose);
    QSignalSpy lostChanged(&line.port, &TVaComm::lostChanged);
    line.port.holdInput(inputHeld);

    if (seenByReadChar) {
        QSignalSpy received(&line.port, &TVaComm::OnRxChar);
        line.peer.write("AB");
        QVERIFY(received.wait());
        char a, b, c;
        QVERIFY(line.port.ReadChar(a) && line.port.ReadChar(b));
        QCOMPARE(QByteArray() + a + b, QByteArray("AB"));
        line.peer.hangUp();
        try {
            line.port.ReadChar(c);
            QFAIL("a hung-up device read without error");
        } catch (const PlatformError& e) {
            QVERIFY2(e.message().startsWith("Read error ("), qPrintable(e.message()));
        }
    } else {
        line.peer.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!line.port.Active(), 5000);
    }
    line.port.holdInput(false);
    QVERIFY(!line.port.Active());
    QVERIFY(line.port.lost());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(lostChanged.count(), 1);

    // Nothing more comes of it while the device stays away.
    QTest::qWait(1500);
    QCOMPARE(closed.count(), 1);
    if (!seenByReadChar) {
        QCOMPARE(errors.texts.size(), 1);
        QVERIFY2(errors.texts[0].startsWith("Read error ("), qPrintable(errors.texts[0]));
        // The box says the device is waited for.
        QVERIFY2(errors.details[0].contains("waits for the device to come back"),
                 qPrintable(errors.details[0]));
        QCOMPARE(errors.shown.size(), 1);
    }
}

void TestTVaComm::portOpensByItselfWhenItsDeviceCan_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<Via>("via");
    QTest::newRow("hung up, then back") << Trouble::HungUp << Via::Device;
    QTest::newRow("missing at Open, then there") << Trouble::Missing << Via::Device;
    QTest::newRow("held elsewhere at Open, then let go") << Trouble::HeldElsewhere << Via::Device;
    QTest::newRow("not permitted at Open, then a device that is")
        << Trouble::Forbidden << Via::Device;
    // The server stops and starts again; it is not there yet at Open (refused), then is.
    QTest::newRow("hung up, then back, rfc2217") << Trouble::HungUp << Via::Rfc2217;
    QTest::newRow("missing at Open, then there, rfc2217") << Trouble::Missing << Via::Rfc2217;
}

void TestTVaComm::portOpensByItselfWhenItsDeviceCan()
{
    QFETCH(Trouble, trouble);
    QFETCH(Via, via);
    SKIP_UNLESS_AVAILABLE(via);
    ErrorRecorder errors;
    // The box waits for its OK until the device is back.
    errors.hold = true;
    Line line(1, false, via);
    QSignalSpy opened(&line.port, &TVaComm::OnOpen);
    QSignalSpy reopened(&line.port, &TVaComm::reopened);

    switch (trouble) {
    case Trouble::HungUp:
        line.open();
        line.peer.hangUp();
        QTRY_VERIFY(line.port.lost());
        break;
    case Trouble::Missing:
        line.peer.goMissing();
        guarded([&] { line.port.Open(); });
        break;
    case Trouble::HeldElsewhere:
        if (!line.peer.holdElsewhere())
            QSKIP("another program cannot hold a device here (Wine opens one twice)");
        guarded([&] { line.port.Open(); });
        break;
    case Trouble::Forbidden:
        if (!line.peer.forbid())
            QSKIP("these rights open any device; tst_tvacomm_unprivileged runs this");
        guarded([&] { line.port.Open(); });
        break;
    default:
        break;
    }
    // Across the network only the refused connection says the server is not there.
    QTRY_VERIFY(line.port.lost());
    QTRY_COMPARE(errors.shown.size(), 1);
    const int openedBefore = opened.count();
    // Still away after a few checks.
    QTest::qWait(1500);
    QVERIFY(!line.port.Active());

    if (trouble == Trouble::HeldElsewhere)
        line.peer.release();
    else
        QVERIFY(line.peer.comeBack());
    // The watch looks once a second, on whole seconds; a busy machine may be later still.
    QTRY_VERIFY_WITH_TIMEOUT(line.port.Active(), 5000);
    QVERIFY(!line.port.lost());
    QCOMPARE(opened.count(), openedBefore + 1);
    QCOMPARE(reopened.count(), 1);
    // What the box said is over: it is taken down unanswered.
    QCOMPARE(errors.withdrawn, errors.shown);
    QCOMPARE(errors.texts.size(), 1);

    // With the settings it had.
    line.peer.write("Z");
    QTRY_COMPARE(line.port.waitingInput(), 1);
    char byte = 0;
    QVERIFY(line.port.ReadChar(byte));
    QCOMPARE(byte, 'Z');
    QVERIFY(line.port.WriteChar(ACK));
    QCOMPARE(line.peer.read(1), QByteArray(1, ACK));
}

void TestTVaComm::closeEndsEverything()
{
    int closes = 0;
    {
        Line line(1, false);
        QSignalSpy received(&line.port, &TVaComm::OnRxChar);
        connect(&line.port, &TVaComm::OnClose, this, [&] { ++closes; });
        line.port.Close();
        QCOMPARE(closes, 0);
        line.port.Open();
        line.peer.write("late");
        line.port.Close();
        QCOMPARE(closes, 1);
        QVERIFY(!line.port.Active());
        QTest::qWait(300);
        QCOMPARE(received.count(), 0);
        char byte;
        QVERIFY(!line.port.ReadChar(byte));

        // A lost port closed by the operator stays closed when its device is back.
        line.port.Open();
        line.peer.hangUp();
        QTRY_VERIFY(line.port.lost());
        QCOMPARE(closes, 2);
        line.port.Close();
        QVERIFY(!line.port.lost());
        QVERIFY(line.peer.comeBack());
        QTest::qWait(1500);
        QVERIFY(!line.port.Active());
        line.port.Open();
    }
    // Going away closes the port without an event.
    QCOMPARE(closes, 2);
}

void TestTVaComm::errorInOnOpenIsShownAndThePortStaysOpen()
{
    ErrorRecorder errors;
    Line line(1, false);
    bindGuarded(&line.port, &TVaComm::OnOpen, this,
                [] { throw PlatformError(QStringLiteral("handler failed")); });
    line.port.Open();
    QVERIFY(line.port.Active());
    QCOMPARE(errors.texts, QStringList{"handler failed."});
}

void TestTVaComm::heldByteGoesOutAfterXonAndIsNeverClaimedBefore()
{
    Line line;
    QSignalSpy received(&line.port, &TVaComm::OnRxChar);
    // The byte after the XOFF arriving proves the XOFF has been taken in.
    line.peer.write(QByteArray(1, XOFF) + 'Z');
    QVERIFY(received.wait());
    char byte = 0;
    QVERIFY(line.port.ReadChar(byte));

    QList<bool> reports;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!line.port.WriteChar(ACK, [&](bool sent) { reports.append(sent); }));
    QVERIFY(!line.port.WriteChar('S', [&](bool sent) { reports.append(sent); }));
    // Writing never waits for the peer.
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(line.port.waitingOutput(), 2);
    // Any other byte does not resume our output; only the peer's XON does.
    line.peer.write("Q");
    QCOMPARE(line.peer.readFor(1500), QByteArray());
    QCOMPARE(reports, QList<bool>());

    line.peer.write(QByteArray(1, XON));
    // A byte written once the line has taken the XON, before the port has sent what
    // waits, goes behind it.
    QThread::msleep(200);
    line.port.WriteChar('T');
    QCOMPARE(line.peer.read(3), QByteArray("\x06ST"));
    QTRY_COMPARE(reports, (QList<bool>{true, true}));
    QCOMPARE(line.port.waitingOutput(), 0);
    // In order, behind nothing: the next goes at once again.
    QVERIFY(line.port.WriteChar(ACK));
    QCOMPARE(line.peer.read(1), QByteArray(1, ACK));
}

void TestTVaComm::heldBytesAreNotSentWhenThePortGoes_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("closed") << false;
    QTest::newRow("lost") << true;
}

void TestTVaComm::heldBytesAreNotSentWhenThePortGoes()
{
    QFETCH(bool, hangUp);
    ErrorRecorder errors;
    Line line;
    line.peer.write(QByteArray(1, XOFF) + 'Z');
    QTRY_COMPARE(line.port.waitingInput(), 1);
    QList<bool> reports;
    QVERIFY(!line.port.WriteChar(ACK, [&](bool sent) { reports.append(sent); }));
    if (hangUp) {
        line.peer.hangUp();
        QTRY_VERIFY(line.port.lost());
    } else {
        line.port.Close();
    }
    QCOMPARE(reports, QList<bool>{false});
    QCOMPARE(line.port.waitingOutput(), 0);
    // A closed port takes nothing, and says so later.
    QVERIFY(!line.port.WriteChar(ACK, [&](bool sent) { reports.append(sent); }));
    QTRY_COMPARE(reports, (QList<bool>{false, false}));
}

void TestTVaComm::whatTheSystemStillHoldsAtCloseIsSaidDropped_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<int>("heldForMs");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<QList<qint64>>("dropped");
    QTest::newRow("nothing held") << qint64(0) << -1 << false << QList<qint64>();
    QTest::newRow("held past the bound") << qint64(2) << -1 << false << QList<qint64>{2};
    QTest::newRow("gone out within the bound") << qint64(2) << 50 << false << QList<qint64>();
    // Only what this opening wrote is ours to call dropped.
    QTest::newRow("more held than written") << qint64(10) << -1 << false << QList<qint64>{3};
    // A vanished device sends nothing more: it is not waited for.
    QTest::newRow("device gone") << qint64(2) << -1 << true << QList<qint64>();
}

void TestTVaComm::whatTheSystemStillHoldsAtCloseIsSaidDropped()
{
    QFETCH(qint64, held);
    QFETCH(int, heldForMs);
    QFETCH(bool, hangUp);
    QFETCH(QList<qint64>, dropped);
    ErrorRecorder errors;
    Line line;
    const auto letGo = qScopeGuard([] { SerialLine::holdOutputForTesting(0); });
    QStringList said;
    connect(&line.port, &TVaComm::outputDropped, this,
            [&](qint64 count) { said.append(QStringLiteral("dropped %1").arg(count)); });
    connect(&line.port, &TVaComm::OnClose, this, [&] { said.append(QStringLiteral("closed")); });
    for (int i = 0; i < 3; ++i)
        QVERIFY(line.port.WriteChar(ACK));
    QCOMPARE(line.peer.read(3), QByteArray(3, ACK));

    SerialLine::holdOutputForTesting(held, heldForMs);
    if (hangUp) {
        line.peer.hangUp();
        QTRY_VERIFY(line.port.lost());
    } else {
        line.port.Close();
    }
    QStringList expected;
    for (const qint64 count : dropped)
        expected.append(QStringLiteral("dropped %1").arg(count));
    expected.append(QStringLiteral("closed"));
    QCOMPARE(said, expected);
}

void TestTVaComm::aPeerThatHoldsOurOutputAndFloodsIsHeldByTheLine()
{
    Line held(1), other(2);
    if (!held.peer.flowControlOvertakes())
        QSKIP("the peer's XON would wait behind its own flood on this cable");
    int heldMessages = 0, otherMessages = 0;
    answerMessages(held.port, heldMessages);
    answerMessages(other.port, otherMessages);

    // Our output held, the peer sends message after message: more than the bound of ACKs.
    held.peer.write(QByteArray(1, XOFF));
    const QByteArray message("M\r");
    // Far more than the port and the system's buffers hold.
    const int flood = int(16 * TVaComm::OutputBound);
    QByteArray rest = message.repeated(flood);
    qint64 mostOutput = 0, mostInput = 0;
    QElapsedTimer still;
    still.start();
    // Until the line holds the peer: nothing more goes for a while.
    while (!rest.isEmpty() && still.elapsed() < 1000) {
        const qint64 n = held.peer.writeSome(rest);
        if (n > 0) {
            rest.remove(0, n);
            still.restart();
        }
        QTest::qWait(5);
        mostOutput = std::max(mostOutput, held.port.waitingOutput());
        mostInput = std::max(mostInput, held.port.waitingInput());
    }
    QVERIFY2(!rest.isEmpty(), "the line never held the peer");
    // What the port holds stays bounded: the bound, and at most one chunk's answers.
    QVERIFY2(mostOutput <= TVaComm::OutputBound + TVaComm::InputChunk,
             qPrintable(QString::number(mostOutput)));
    QVERIFY(mostOutput >= TVaComm::OutputBound);
    QVERIFY(mostInput <= TVaComm::InputChunk);

    // The other port is served meanwhile.
    other.peer.write("P2\r");
    QCOMPARE(other.peer.read(1, 3000), QByteArray(1, ACK));
    QCOMPARE(otherMessages, 1);

    // After the XON every held ACK goes out, and the rest of the flood is read and answered.
    held.peer.write(QByteArray(1, XON));
    QByteArray acks;
    QElapsedTimer clock;
    clock.start();
    while (acks.size() < flood && clock.elapsed() < 60000) {
        if (!rest.isEmpty())
            rest.remove(0, held.peer.writeSome(rest));
        acks += held.peer.readFor(20);
    }
    QCOMPARE(acks.size(), flood);
    QCOMPARE(acks, QByteArray(flood, ACK));
    QCOMPARE(heldMessages, flood);
}

QTEST_GUILESS_MAIN(TestTVaComm)
#include "tst_tvacomm.moc"

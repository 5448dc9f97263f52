#include "formfixture.h"
#include "portchannel.h"
#include "thhaled.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Operator { Nothing, Shutdown, RestartUnconfigured, RestartConfigured, CloseWindow };

struct Usage
{
    double cpuSeconds;
    long wakeups;

    static Usage now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                usage.ru_nvcsw};
    }
};

// What the program costs while it only waits: the event loop alone, no test polling it.
Usage idleFor(int ms)
{
    const Usage before = Usage::now();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const Usage after = Usage::now();
    return {after.cpuSeconds - before.cpuSeconds, after.wakeups - before.wakeups};
}

// Port 1 on COM1, which the settings file maps to a symbolic link; the link points at
// the pty the test plays the peer on, as socat's links and /dev/serial/by-id names do.
struct LinkedPort
{
    LinkedPort()
    {
        pointLinkAt(*device);
        configure(1);
        f.form->FormCreate(f.form.get());
    }

    void pointLinkAt(const PtyPair& pty) const
    {
        QFile::remove(link);
        QFile::link(pty.slavePath(), link);
    }

    void configure(int port1) const
    {
        f.config.writeIni(TempConfig::devices({link}) + "[Comport Setting]\nport1=" +
                          QByteArray::number(port1) + "\nport2=0\nBaud rate 1=3\n");
    }

    // The peer hangs up, as an unplugged adapter does, and the port is lost.
    bool loseDevice() const
    {
        device->closeMaster();
        return QTest::qWaitFor([this] { return !f.form->VaComm1->Active(); });
    }

    int count(const QString& line) const { return f.messages().count(line); }

    FormFixture f;
    QString link = f.config.path() + QStringLiteral("/com1");
    std::unique_ptr<PtyPair> device = std::make_unique<PtyPair>();
};

const QString kOpened = QStringLiteral("Port 1, Comm 1 Opened");
const QString kClosed = QStringLiteral("Port 1, Com1 Closed");
const QString kLost = QStringLiteral("Read error (5), Input/output error.");

} // namespace

Q_DECLARE_METATYPE(Operator)

class TestLostPort : public QObject
{
    Q_OBJECT

private slots:
    void deviceComesBack_data();
    void deviceComesBack();
    void waitingCostsNoCpu();
};

void TestLostPort::deviceComesBack_data()
{
    QTest::addColumn<Operator>("action");
    QTest::addColumn<int>("absentMs");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("reopens");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("back at once") << Operator::Nothing << 0 << false << true << QStringList{kLost};
    QTest::newRow("back after several checks")
        << Operator::Nothing << 3500 << false << true << QStringList{kLost};
    QTest::newRow("back but held by another program")
        << Operator::Nothing << 0 << true << true << QStringList{kLost};
    QTest::newRow("shut by Shutdown, then back")
        << Operator::Shutdown << 0 << false << false << QStringList{kLost};
    QTest::newRow("Re-start while lost, settings open nothing")
        << Operator::RestartUnconfigured << 0 << false << false << QStringList{kLost};
    // Its device missing, the port Re-start opens is waited for as a lost one.
    QTest::newRow("Re-start while lost, settings open COM1")
        << Operator::RestartConfigured << 0 << false << true
        << QStringList{kLost, "Invalid port number (COM1)"};
    QTest::newRow("window closed while lost")
        << Operator::CloseWindow << 0 << false << false << QStringList{kLost};
}

void TestLostPort::deviceComesBack()
{
    QFETCH(Operator, action);
    QFETCH(int, absentMs);
    QFETCH(bool, held);
    QFETCH(bool, reopens);
    QFETCH(QStringList, errors);

    LinkedPort t;
    TForm1& form = *t.f.form;
    QVERIFY(form.VaComm1->Active());
    t.device->write("HEL");
    QTRY_COMPARE(form.channel1().messageBuffer, QByteArray("HEL"));

    QVERIFY(t.loseDevice());
    QVERIFY(form.VaComm1->lost());
    QCOMPARE(t.count(kClosed), 1);
    QCOMPARE(t.f.errors.texts, QStringList{kLost});
    // As when the loss comes in the middle of a message: the countdown stands still.
    form.Timer1->setEnabled(false);
    // Shutdown stays available while the only port is lost: it is the way to stop waiting.
    QVERIFY(form.Button5->isEnabled());

    switch (action) {
    case Operator::Nothing:
        break;
    case Operator::Shutdown:
        form.Button5->click();
        break;
    case Operator::RestartUnconfigured:
        t.configure(0);
        form.Button2->click();
        break;
    case Operator::RestartConfigured:
        form.Button2->click();
        break;
    case Operator::CloseWindow:
        form.show();
        QVERIFY(form.close());
        break;
    }
    QTest::qWait(absentMs);

    const QString openFailure = QStringLiteral("ferrin: Can't open device COM1");
    const auto openFailures = [&] { return t.f.errors.lines.filter(openFailure); };
    PtyPair next;
    // Another program holds the device as terminal programs do, with flock.
    int otherProgram = -1;
    if (held) {
        otherProgram = ::open(QFile::encodeName(next.slavePath()).constData(), O_RDWR | O_NOCTTY);
        QCOMPARE(::flock(otherProgram, LOCK_EX | LOCK_NB), 0);
    }
    t.pointLinkAt(next);

    if (held) {
        const QStringList once{openFailure + ". (" + t.link + ": Device or resource busy)"};
        QTRY_COMPARE_WITH_TIMEOUT(openFailures(), once, 3000);
        // More checks fail the same way: no new box, no new line.
        QTest::qWait(2200);
        QCOMPARE(openFailures(), once);
        QVERIFY(!form.VaComm1->Active());
        ::close(otherProgram);
    }

    if (!reopens) {
        QTest::qWait(2500);
        QVERIFY(!form.VaComm1->Active());
        QVERIFY(!form.VaComm1->lost());
        QCOMPARE(t.count(kOpened), 1);
        QVERIFY(!form.Timer1->Enabled());
        QVERIFY(!form.Button5->isEnabled());
        QCOMPARE(t.f.errors.texts, errors);
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(form.VaComm1->Active(), 2000);
    QVERIFY(!form.VaComm1->lost());
    QCOMPARE(t.count(kOpened), 2);
    QVERIFY(form.hhALed1->Value());
    QVERIFY(form.Timer1->Enabled());
    // The same rate and line settings as before the loss.
    termios tio{};
    QCOMPARE(::tcgetattr(next.masterFd(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QVERIFY((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF));

    // The message begun before the loss is finished on the new device and answered.
    next.write("LO\r");
    QCOMPARE(next.read(1), QByteArray("\x06"));
    QTRY_VERIFY(t.f.messages().contains(QStringLiteral("HELLO")));
    QCOMPARE(t.f.errors.texts, errors);
    if (!held)
        QCOMPARE(openFailures(), QStringList());
}

void TestLostPort::waitingCostsNoCpu()
{
    LinkedPort t;
    const Usage linked = idleFor(5000);
    QVERIFY(t.loseDevice());
    const Usage lost = idleFor(5000);
    QVERIFY(t.f.form->VaComm1->lost());
    qInfo("over 5 s with the port open: %.4f s CPU, %ld wakeups; with it lost: %.4f s CPU, "
          "%ld wakeups",
          linked.cpuSeconds, linked.wakeups, lost.cpuSeconds, lost.wakeups);
    QVERIFY2(lost.cpuSeconds < 0.25,
             qPrintable(QStringLiteral("%1 s of CPU in 5 idle seconds").arg(lost.cpuSeconds)));
}

QTEST_MAIN(TestLostPort)
#include "tst_lostport.moc"

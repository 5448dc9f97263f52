#include "errorrecorder.h"
#include "openfailure.h"
#include "platformerror.h"
#include "ptypair.h"
#include "serialline.h"
#include "tempconfig.h"
#include "tvacomm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// What only a POSIX system has: the terminal's flags, the UUCP lock files other programs
// keep, and the hints that name users and groups.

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

// The lock file other serial programs would keep for the pseudo-terminal.
QString lockFileFor(const QString& device)
{
    return QStringLiteral("/var/lock/LCK..") + device.mid(5).replace(u'/', u'_');
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A process that has ended: its pid is free.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

class TestSerialLinePosix : public QObject
{
    Q_OBJECT

private slots:
    void lineSettingsHoldAfterEveryChange();
    void lockFiles_data();
    void lockFiles();
    void plantedLockFiles_data();
    void plantedLockFiles();
    void aLinkAndItsTargetAreOneDevice();
    void openFailuresSayWhy_data();
    void openFailuresSayWhy();
    void notPermittedHintNamesDialoutOnlyForItsDevices_data();
    void notPermittedHintNamesDialoutOnlyForItsDevices();
    void aHungUpLineCostsNothingAfterwards();
};

void TestSerialLinePosix::lineSettingsHoldAfterEveryChange()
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
        QVERIFY(tio.c_cflag & CLOCAL);
        QVERIFY(tio.c_cflag & CREAD);
        QVERIFY(tio.c_iflag & IXON);
        QVERIFY(tio.c_iflag & IXOFF);
        QVERIFY(!(tio.c_iflag & IXANY));
        QVERIFY(tio.c_iflag & IGNBRK);
        QVERIFY(tio.c_iflag & IGNPAR);
        QVERIFY(!(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)));
        QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
        QVERIFY(!(tio.c_oflag & OPOST));
        QCOMPARE(tio.c_cc[VMIN], cc_t(0));
        QCOMPARE(tio.c_cc[VTIME], cc_t(0));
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

void TestSerialLinePosix::lockFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("live");
    const QByteArray self = QByteArray::number(::getppid());
    qint32 binary = ::getppid();
    const QByteArray binarySelf(reinterpret_cast<const char*>(&binary), sizeof binary);
    const QByteArray dead = QByteArray::number(deadPid());

    QTest::newRow("ten digits, live") << self.rightJustified(10, ' ') + '\n' << true;
    QTest::newRow("pid and program name, live") << self + "\nminicom\nhost\n" << true;
    QTest::newRow("binary pid, live") << binarySelf << true;
    QTest::newRow("ten digits, holder gone") << dead.rightJustified(10, ' ') + '\n' << false;
    QTest::newRow("no pid") << QByteArray("\n") << false;
}

void TestSerialLinePosix::lockFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, live);
    ErrorRecorder errors;
    PtyPort f(false);
    const QString lock = lockFileFor(f.pty.slavePath());
    QVERIFY(writeFile(lock, content));

    if (live) {
        // Held by a live process (our parent stands in for another program): busy.
        QCOMPARE(openFailure(f.port), QStringLiteral("Can't open device COM1"));
        QVERIFY(f.port.lost());
        QVERIFY(QFile::exists(lock));
        f.port.Close();
        QFile::remove(lock);
        f.port.Open();
    } else {
        // A stale file is taken over.
        f.port.Open();
    }
    QVERIFY(f.port.Active());
    // Ours names us, as other programs expect, and goes with the port.
    QFile ours(lock);
    QVERIFY(ours.open(QIODevice::ReadOnly));
    QCOMPARE(ours.readAll(), QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');
    f.port.Close();
    QVERIFY(!QFile::exists(lock));
}

// What another user may put at the lock path: nothing there blocks the open or names a
// holder. A link is nobody's lock and is replaced; anything else that is no plain file is not
// ours to remove, so the port waits, busy, until it is gone.
void TestSerialLinePosix::plantedLockFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("busy");
    QTest::newRow("named pipe") << "fifo" << true;
    QTest::newRow("directory") << "dir" << true;
    QTest::newRow("link to a live process's pid file") << "live link" << false;
    QTest::newRow("link to nothing") << "dangling link" << false;
}

void TestSerialLinePosix::plantedLockFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, busy);
    ErrorRecorder errors;
    PtyPort f(false);
    const QString lock = lockFileFor(f.pty.slavePath());
    const QByteArray name = QFile::encodeName(lock);
    // Whatever a failed row left there.
    ::unlink(name.constData());
    ::rmdir(name.constData());
    const QString pidFile = f.config.path() + "/holder.pid";
    QVERIFY(writeFile(pidFile, QByteArray::number(::getppid()) + '\n'));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0666), 0);
    else if (kind == "dir")
        QCOMPARE(::mkdir(name.constData(), 0755), 0);
    else
        QVERIFY(QFile::link(kind == "live link" ? pidFile : pidFile + ".gone", lock));

    // Should an open wait on the pipe after all, a writer comes after a while to end it, and
    // the test fails instead of hanging.
    std::atomic<bool> opened{false};
    std::thread rescue([&] {
        for (int i = 0; i < 100 && !opened; ++i)
            QThread::msleep(50);
        if (!opened && kind == "fifo") {
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    });
    QElapsedTimer took;
    took.start();
    QString failure;
    try {
        f.port.Open();
    } catch (const PlatformError& e) {
        failure = e.message() + u'|' + e.detail().reason;
    }
    opened = true;
    rescue.join();
    QVERIFY2(took.elapsed() < 1000, "the open waited on what stands at the lock path");

    if (busy) {
        QCOMPARE(failure.section(u'|', 0, 0), QStringLiteral("Can't open device COM1"));
        // The operator learns what stands where.
        QVERIFY2(failure.contains(lock), qPrintable(failure));
        QVERIFY(f.port.lost());
        QVERIFY(!QFileInfo(lock).isFile());
        // Once it is gone the port opens by itself.
        QVERIFY(kind == "fifo" ? QFile::remove(lock) : QDir().rmdir(lock));
        QTRY_VERIFY_WITH_TIMEOUT(f.port.Active(), 5000);
    } else {
        QCOMPARE(failure, QString());
        QVERIFY(f.port.Active());
        // The link was replaced by our lock; what it named is as it was.
        QVERIFY(!QFileInfo(lock).isSymLink());
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        QCOMPARE(pid.readAll(), QByteArray::number(::getppid()) + '\n');
    }
    f.port.Close();
    QVERIFY(!QFileInfo::exists(lock) && !QFileInfo(lock).isSymLink());
}

void TestSerialLinePosix::aLinkAndItsTargetAreOneDevice()
{
    TempConfig config;
    PtyPair pty;
    const QString link = config.path() + "/link";
    QVERIFY(QFile::link(pty.slavePath(), link));
    config.writeIni(TempConfig::devices({pty.slavePath(), link}));
    TVaComm first;
    first.Open();
    TVaComm second;
    second.setPortNum(2);
    QCOMPARE(openFailure(second), QStringLiteral("Can't open device COM2"));
    // The port held by the first is not waited for forever by anyone: Close ends it.
    second.Close();
    first.Close();
    second.Open();
    QVERIFY(second.Active());
}

void TestSerialLinePosix::openFailuresSayWhy_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("hint");
    QTest::newRow("missing") << "/dev/does-not-exist"
                             << "Invalid port number (COM1)"
                             << "No such file or directory"
                             << "[Devices] entry COM1= of ";
    QTest::newRow("held by another program") << "HELD"
                                             << "Can't open device COM1"
                                             << "Device or resource busy"
                                             << "Another program holds the port";
    QTest::newRow("regular file") << "FILE"
                                  << "Can't open device COM1"
                                  << "Inappropriate ioctl for device"
                                  << "";
    QTest::newRow("directory") << "DIR"
                               << "Can't open device COM1"
                               << "Is a directory"
                               << "";
}

void TestSerialLinePosix::openFailuresSayWhy()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, hint);

    TempConfig config;
    PtyPair pty;
    int holder = -1;
    if (device == "HELD") {
        device = pty.slavePath();
        holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else if (device == "FILE") {
        device = config.path() + "/plain";
        QVERIFY(writeFile(device, "text"));
    } else if (device == "DIR") {
        device = config.path();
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
        // Only what can pass by itself is waited for, and the hint says so.
        QCOMPARE(e.detail().hint.contains("ferrin waits"), port.lost());
    }
    if (holder >= 0)
        ::close(holder);
}

void TestSerialLinePosix::notPermittedHintNamesDialoutOnlyForItsDevices_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("hint");
    QTest::newRow("dialout") << "dialout"
                             << "add your user to it (usermod -aG dialout $USER)";
    QTest::newRow("tty") << "tty"
                         << "may not read and write ";
}

void TestSerialLinePosix::notPermittedHintNamesDialoutOnlyForItsDevices()
{
    QFETCH(QString, group);
    QFETCH(QString, hint);
    const struct group* g = ::getgrnam(group.toLocal8Bit().constData());
    if (!g)
        QSKIP("no such group here");
    PtyPair pty;
    const QByteArray path = QFile::encodeName(pty.slavePath());
    if (::chown(path.constData(), uid_t(-1), g->gr_gid) != 0)
        QSKIP("may not give the device another group");
    QString text = SerialLine::notPermittedHint(pty.slavePath());
    QVERIFY2(text.replace("(sudo ", "(").contains(hint), qPrintable(text));
    QCOMPARE(text.contains("dialout"), group == "dialout");
    // Root, or a system without sudo, is told the command it can run as it is.
    const bool sudo = ::geteuid() != 0 && !QStandardPaths::findExecutable("sudo").isEmpty();
    QCOMPARE(SerialLine::notPermittedHint(pty.slavePath()).contains("(sudo "),
             sudo && group == "dialout");
}

void TestSerialLinePosix::aHungUpLineCostsNothingAfterwards()
{
    ErrorRecorder errors;
    PtyPort f;
    f.pty.closeMaster();
    QTRY_VERIFY(!f.port.Active());
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU in an idle second").arg(used)));
    QCOMPARE(errors.texts, QStringList{"Read error (5), Input/output error."});
    QCOMPARE(errors.lines, QStringList{"ferrin: Read error (5), Input/output error. (" +
                                       f.pty.slavePath() + ": Input/output error)"});
}

QTEST_GUILESS_MAIN(TestSerialLinePosix)
#include "tst_serialline_posix.moc"

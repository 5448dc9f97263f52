#include "errorrecorder.h"
#include "eventlogfile.h"
#include "fifo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestEventLogFile : public QObject
{
    Q_OBJECT

private slots:
    void followsThePathWhenTheFileGoes_data();
    void followsThePathWhenTheFileGoes();
    void pausedReaderHoldsUpNoLine();
    void pathBrieflyAFolderIsTriedAgain();
    void linkPlantedInASharedFolder_data();
    void linkPlantedInASharedFolder();
};

void TestEventLogFile::followsThePathWhenTheFileGoes_data()
{
    QTest::addColumn<bool>("renamed");
    // logrotate's `create`: the file moves aside and a new one takes its name.
    QTest::newRow("renamed, a new file in its place") << true;
    QTest::newRow("deleted") << false;
}

void TestEventLogFile::followsThePathWhenTheFileGoes()
{
    QFETCH(bool, renamed);
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("event.log");
    const QString aside = dir.filePath("event.log.1");
    EventLogFile log;
    log.open(path, true);
    log.writeLine("before");
    if (renamed) {
        QVERIFY(QFile::rename(path, aside));
        // What the rotation put there first stays: the path is opened to append.
        QFile fresh(path);
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        fresh.write("rotated\n");
    } else {
        QVERIFY(QFile::remove(path));
    }
    // The path is looked at once a second, not at every line.
    QThread::msleep(EventLogFile::followIntervalMs + 100);
    log.writeLine("after");
    log.writeLine("later");

    QCOMPARE(readAll(path), QByteArray(renamed ? "rotated\nafter\nlater\n" : "after\nlater\n"));
    if (renamed)
        QCOMPARE(readAll(aside), QByteArray("before\n"));
    QVERIFY(log.isOpen());
    QCOMPARE(errors.lines, QStringList());
}

// A reader that stops reading fills the pipe. Writing on must not wait for it: what waits
// is bounded, lines past the bound are dropped whole, and their count is said once the
// reader has caught up.
void TestEventLogFile::pausedReaderHoldsUpNoLine()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("event.pipe");
    Fifo fifo(path, Fifo::Awaited::Reader);
    QVERIFY(fifo.isValid());
    const int reader = ::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    EventLogFile log;
    log.open(path, true);
    // Twice the bound, in lines of 100 bytes each.
    const int total = int(2 * EventLogFile::backlogLimit / 100);
    for (int i = 0; i < total; ++i)
        log.writeLine(QByteArray::number(i).leftJustified(99, '.'));
    QVERIFY(!fifo.rescued());
    QCOMPARE(errors.lines, QStringList());

    // The reader comes back and takes everything.
    QByteArray got;
    const auto readNow = [&] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
    };
    QElapsedTimer waited;
    waited.start();
    while (errors.lines.isEmpty() && !waited.hasExpired(30000)) {
        readNow();
        QCoreApplication::processEvents();
    }
    readNow();
    ::close(reader);

    QVERIFY(got.endsWith('\n'));
    const QList<QByteArray> lines = got.chopped(1).split('\n');
    // Whole lines, the first ones in order: a pipe's worth went at once, a bound's worth
    // waited, the rest was dropped.
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), QByteArray::number(i).leftJustified(99, '.'));
    QVERIFY2(lines.size() > EventLogFile::backlogLimit / 100,
             qPrintable(QString::number(lines.size())));
    QCOMPARE(errors.lines,
             QStringList{QStringLiteral("ferrin: %1 lines were not written to event log file %2: "
                                        "its reader was not taking them.")
                             .arg(total - lines.size())
                             .arg(path)});
}

// After a rotation something else may stand at the path for a while: the lines wait for it,
// the trouble is said once, and the path is tried again every second.
void TestEventLogFile::pathBrieflyAFolderIsTriedAgain()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("event.log");
    EventLogFile log;
    log.open(path, true);
    log.writeLine("before");
    QVERIFY(QFile::rename(path, dir.filePath("event.log.1")));
    QVERIFY(QDir().mkdir(path));
    QThread::msleep(EventLogFile::followIntervalMs + 100);
    log.writeLine("while a folder");
    log.writeLine("still");
    QVERIFY(!log.isOpen());
    QThread::msleep(EventLogFile::followIntervalMs + 100);
    QCoreApplication::processEvents();
    QCOMPARE(errors.lines.size(), 1);
    QVERIFY2(errors.lines.first().contains("Is a directory"), qPrintable(errors.lines.first()));

    QVERIFY(QDir().rmdir(path));
    QTRY_VERIFY_WITH_TIMEOUT(log.isOpen(), 3000);
    log.writeLine("after");
    QCOMPARE(readAll(path), QByteArray("while a folder\nstill\nafter\n"));
    QCOMPARE(errors.lines.size(), 1);
}

// The kernel's rule for links in a folder anyone may write to (/tmp), applied whatever the
// machine says: followed only when we or the folder's owner put it there.
void TestEventLogFile::linkPlantedInASharedFolder_data()
{
    QTest::addColumn<uid_t>("planter");
    QTest::addColumn<bool>("followed");
    QTest::newRow("by another user") << uid_t(65534) << false;
    QTest::newRow("by us") << ::geteuid() << true;
}

void TestEventLogFile::linkPlantedInASharedFolder()
{
    QFETCH(uid_t, planter);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("planting a link as another user needs root");
    ErrorRecorder errors;
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    QTemporaryDir own;
    const QString target = own.filePath("victim");
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("victim\n");
    victim.close();
    const QString path = shared.filePath("event.log");

    EventLogFile log;
    log.open(path, true);
    log.writeLine("before");
    QVERIFY(QFile::rename(path, shared.filePath("event.log.1")));
    const pid_t child = ::fork();
    if (child == 0) {
        const bool planted = ::setresgid(planter, planter, planter) == 0 &&
                             ::setresuid(planter, planter, planter) == 0 &&
                             ::symlink(QFile::encodeName(target).constData(),
                                       QFile::encodeName(path).constData()) == 0;
        ::_exit(planted ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    QCOMPARE(status, 0);
    QThread::msleep(EventLogFile::followIntervalMs + 100);
    log.writeLine("secret");

    if (followed) {
        QVERIFY(log.isOpen());
        QCOMPARE(readAll(target), QByteArray("victim\nsecret\n"));
        QCOMPARE(errors.lines, QStringList());
        return;
    }
    QVERIFY(!log.isOpen());
    QCOMPARE(readAll(target), QByteArray("victim\n"));
    QCOMPARE(errors.lines.size(), 1);
    QVERIFY2(errors.lines.first().contains("not followed"), qPrintable(errors.lines.first()));
    // Once the link is gone, the lines go to a file of our own there.
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(log.isOpen(), 3000);
    QCOMPARE(readAll(path), QByteArray("secret\n"));
    QVERIFY(!QFileInfo(path).isSymLink());
}

QTEST_GUILESS_MAIN(TestEventLogFile)
#include "tst_eventlogfile.moc"

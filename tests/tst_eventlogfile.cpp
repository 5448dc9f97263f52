#include "errorrecorder.h"
#include "eventlogfile.h"
#include "fifo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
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
        QFile fresh(path);
        QVERIFY(fresh.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::remove(path));
    }
    // The path is looked at once a second, not at every line.
    QThread::msleep(EventLogFile::followIntervalMs + 100);
    log.writeLine("after");
    log.writeLine("later");

    QCOMPARE(readAll(path), QByteArray("after\nlater\n"));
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

QTEST_GUILESS_MAIN(TestEventLogFile)
#include "tst_eventlogfile.moc"

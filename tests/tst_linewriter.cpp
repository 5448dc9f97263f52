// Lines for a machine reader never hold up the caller: a reader that is slow or paused gets
// whole lines later, a bounded number wait, the rest are dropped, said once and counted.
#include "errorrecorder.h"
#include "linewriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void regularFileIsEmptiedAndWritten();
    void pausedReaderHoldsNothingUp();
    void missingFolderIsRefused();
};

namespace {

QByteArray readAvailable(int fd)
{
    QByteArray got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    return got;
}

} // namespace

void TestLineWriter::regularFileIsEmptiedAndWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("events.jsonl");
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier run\n");
    earlier.close();

    {
        LineWriter writer;
        writer.open(path);
        writer.write("one\n");
        writer.write("two\n");
        // Written as it happens, not at the end.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("one\ntwo\n"));
    }
}

void TestLineWriter::pausedReaderHoldsNothingUp()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("events.pipe");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    LineWriter writer;
    writer.setDroppedLine(
        [](qint64 count) { return "dropped " + QByteArray::number(count) + "\n"; });
    writer.open(path);
    // Far more than the pipe and the backlog hold together, while nobody reads.
    const QByteArray line = QByteArray(99, 'x') + '\n';
    const int lines = int(2 * LineWriter::backlogLimit / line.size());
    for (int i = 0; i < lines; ++i)
        writer.write(line);
    QVERIFY(writer.dropped() > 0);
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().contains("not read fast enough"),
             qPrintable(errors.texts.first()));

    // The reader comes back: what waited arrives, then the count of what was dropped, then
    // new lines; every line whole.
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).size() > LineWriter::backlogLimit,
                             10000);
    const qint64 dropped = writer.dropped();
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).endsWith(line), 10000);
    writer.write("after\n");
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).endsWith("after\n"), 10000);
    const QList<QByteArray> received = got.split('\n');
    QCOMPARE(received.size() - 1, lines - int(dropped) + 2);
    QCOMPARE(received.at(received.size() - 3), "dropped " + QByteArray::number(dropped));
    for (int i = 0; i < received.size() - 3; ++i)
        QCOMPARE(received.at(i), line.chopped(1));
    QCOMPARE(errors.texts.size(), 1);
    ::close(reader);
}

void TestLineWriter::missingFolderIsRefused()
{
    LineWriter writer;
    QVERIFY_THROWS_EXCEPTION(PlatformError, writer.open("/nonexistent/events.jsonl"));
    try {
        writer.open("/nonexistent/events.jsonl");
    } catch (const PlatformError& e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open event stream /nonexistent/events.jsonl: "
                                             "No such file or directory"));
    }
}

QTEST_GUILESS_MAIN(TestLineWriter)
#include "tst_linewriter.moc"

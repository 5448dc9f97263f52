// Lines for a machine reader never hold up the caller: a reader that is slow or paused gets
// whole lines later, a bounded number wait, the rest are dropped, said once and counted.
#include "errorrecorder.h"
#include "filesizelimit.h"
#include "linewriter.h"
#include "peerthread.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void regularFileIsEmptiedAndWritten();
    void pausedReaderHoldsNothingUp();
    void longLineGoesWholeToAFile();
    void fullFileKeepsWholeLines();
    void pausedReaderGetsALastChanceAtTheEnd();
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

    // The reader comes back: what waited arrives, then at once, before any new line, the
    // count of what was dropped; then new lines. Every line whole.
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).contains("dropped "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).endsWith('\n'), 10000);
    writer.write("after\n");
    QTRY_VERIFY_WITH_TIMEOUT((got += readAvailable(reader)).endsWith("after\n"), 10000);
    const QList<QByteArray> received = got.split('\n');
    const QByteArray droppedLine = received.at(received.size() - 3);
    QVERIFY2(droppedLine.startsWith("dropped "), droppedLine.constData());
    const int dropped = droppedLine.mid(8).toInt();
    QVERIFY(dropped > 0);
    QCOMPARE(received.size() - 1, lines - dropped + 2);
    for (int i = 0; i < received.size() - 3; ++i)
        QCOMPARE(received.at(i), line.chopped(1));
    QCOMPARE(errors.texts.size(), 1);
    ::close(reader);
}

// The bound is for a reader that pauses, not for the length of one line.
void TestLineWriter::longLineGoesWholeToAFile()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("events.jsonl");
    const QByteArray line = QByteArray(3 * LineWriter::backlogLimit, 'x') + '\n';
    {
        LineWriter writer;
        writer.open(path);
        writer.write(line);
        writer.write("next\n");
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == line + "next\n");
    QCOMPARE(errors.texts, QStringList());
}

// A full disk: the file ends with the last whole line, and the trouble is said.
void TestLineWriter::fullFileKeepsWholeLines()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("events.jsonl");
    {
        LineWriter writer;
        writer.open(path);
        const FileSizeLimit room(1000);
        for (int i = 0; i < 30; ++i)
            writer.write(QByteArray::number(i).leftJustified(63, '.') + '\n');
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray got = file.readAll();
    QVERIFY(!got.isEmpty());
    QVERIFY2(got.endsWith('\n') && got.size() % 64 == 0, got.right(80).constData());
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.lines.first().contains("File too large"), qPrintable(errors.lines.first()));
}

// At the end a reader that paused and comes back within a second gets every line waiting.
void TestLineWriter::pausedReaderGetsALastChanceAtTheEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("events.pipe");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const QByteArray line = QByteArray(99, 'y') + '\n';
    const int lines = 2000; // more than the pipe holds, less than the bound
    QByteArray got;
    {
        // The reader comes back while the writer ends.
        PeerThread late([&](const std::atomic<bool>&) {
            QThread::msleep(200);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 3000 && got.size() < lines * line.size()) {
                got += readAvailable(reader);
                QThread::msleep(5);
            }
        });
        LineWriter writer;
        writer.open(path);
        for (int i = 0; i < lines; ++i)
            writer.write(line);
    }
    got += readAvailable(reader);
    ::close(reader);
    QCOMPARE(got.size(), lines * line.size());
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

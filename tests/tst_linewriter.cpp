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

#include <algorithm>
#include <fcntl.h>
#include <sys/ioctl.h>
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
    void slowReaderFindsOnlyWholeLinesInThePipe_data();
    void slowReaderFindsOnlyWholeLinesInThePipe();
    void stoppedReaderGetsWholeLinesAndTheirCount();
    void lineTooLongForThePipeIsLeftUnended();
    void missingFolderIsRefused();
    void pipeThatNeverHadAReaderSaysWhatItLost();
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

QByteArray readAtMost(int fd, int count)
{
    QByteArray got(count, Qt::Uninitialized);
    got.resize(std::max<ssize_t>(0, ::read(fd, got.data(), size_t(count))));
    return got;
}

// Exactly what the pipe holds at this moment.
QByteArray readWhatIsThere(int fd)
{
    int there = 0;
    if (::ioctl(fd, FIONREAD, &there) != 0 || there == 0)
        return {};
    QByteArray got(there, Qt::Uninitialized);
    const ssize_t n = ::read(fd, got.data(), size_t(there));
    got.resize(std::max<ssize_t>(0, n));
    return got;
}

// Lines of the given lengths in turn, line end included, each one telling its number, until
// they come to `total` bytes.
QList<QByteArray> numberedLines(const QList<int>& lengths, qint64 total)
{
    QList<QByteArray> lines;
    for (qint64 bytes = 0; bytes < total;) {
        const int length = lengths.at(lines.size() % lengths.size());
        lines.append(QByteArray::number(lines.size()).leftJustified(length - 1, '.') + '\n');
        bytes += length;
    }
    return lines;
}

struct Pipe
{
    QTemporaryDir dir;
    QString path = dir.filePath("events.pipe");
    int reader = -1;
    int capacity = 0;

    Pipe()
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0)
            capacity = ::fcntl(reader, F_GETPIPE_SZ);
    }
    ~Pipe()
    {
        if (reader >= 0)
            ::close(reader);
    }
};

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

// Whenever a reader looks, the pipe holds whole lines: a reader that stops for good at any
// moment has no half line. Only a line longer than the pipe goes in pieces.
void TestLineWriter::slowReaderFindsOnlyWholeLinesInThePipe_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::newRow("short lines") << QList<int>{99, 37, 250, 1000, 4096};
    QTest::newRow("lines up to the pipe's size") << QList<int>{5000, 70, 20000, 4097, 60000, 300};
    QTest::newRow("a line longer than the pipe among others")
        << QList<int>{300, 200000, 4097, 9000, 30000, 77};
}

void TestLineWriter::slowReaderFindsOnlyWholeLinesInThePipe()
{
    QFETCH(QList<int>, lengths);
    ErrorRecorder errors;
    Pipe pipe;
    QVERIFY(pipe.reader >= 0);
    // A burst of half the backlog's bound: nothing is dropped.
    const QList<QByteArray> lines = numberedLines(lengths, LineWriter::backlogLimit / 2);
    const QByteArray expected = lines.join();
    QList<QByteArray> seen;
    std::atomic<qint64> got = 0;
    {
        LineWriter writer;
        writer.open(pipe.path);
        PeerThread slow([&](const std::atomic<bool>& stopping) {
            while (!stopping && got < expected.size()) {
                const QByteArray there = readWhatIsThere(pipe.reader);
                if (!there.isEmpty())
                    seen.append(there);
                got += there.size();
                QThread::msleep(3);
            }
        });
        for (const QByteArray& line : lines)
            writer.write(line);
        QTRY_COMPARE_WITH_TIMEOUT(got.load(), qint64(expected.size()), 20000);
    }
    QCOMPARE(seen.join(), expected);
    qint64 at = 0;
    for (const QByteArray& there : seen) {
        at += there.size();
        // Where the reader found the pipe's end: after a line end, or inside a line that is
        // longer than the pipe.
        const qint64 lineStart = expected.lastIndexOf('\n', at - 1) + 1;
        const qint64 lineEnd = expected.indexOf('\n', lineStart) + 1;
        QVERIFY2(lineStart == at || lineEnd - lineStart > pipe.capacity,
                 qPrintable(QStringLiteral("a line of %1 bytes cut after %2")
                                .arg(lineEnd - lineStart)
                                .arg(at - lineStart)));
    }
    QCOMPARE(errors.lines, QStringList());
}

// A reader that reads a little and stops, and the program ends: when the reader comes back,
// the pipe has whole lines and, last, the count of those it missed.
void TestLineWriter::stoppedReaderGetsWholeLinesAndTheirCount()
{
    Pipe pipe;
    QVERIFY(pipe.reader >= 0);
    // More than the pipe and the backlog hold together.
    const QList<QByteArray> lines =
        numberedLines({99, 1500, 37, 6000, 250}, 3 * LineWriter::backlogLimit);
    QByteArray got;
    {
        LineWriter writer;
        writer.setDroppedLine(
            [](qint64 count) { return "dropped " + QByteArray::number(count) + "\n"; });
        writer.open(pipe.path);
        for (int i = 0; i < lines.size(); ++i) {
            writer.write(lines.at(i));
            if (i == 10)
                got += readAtMost(pipe.reader, 1000);
        }
    }
    got += readAvailable(pipe.reader);
    QVERIFY2(got.endsWith('\n'), got.right(100).constData());
    QList<QByteArray> received = got.split('\n');
    received.removeLast();
    const QByteArray droppedLine = received.takeLast();
    QVERIFY2(droppedLine.startsWith("dropped "), droppedLine.left(100).constData());
    QVERIFY(received.size() > 0);
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(received.at(i) + '\n', lines.at(i));
    QCOMPARE(received.size() + droppedLine.mid(8).toLongLong(), lines.size());
}

// A line longer than the pipe goes in pieces. If the program ends with its reader stopped
// in the middle of it, the reader gets it without its line end and nothing after it, so it
// does not read as a whole line; the count of what was not written goes to standard error.
void TestLineWriter::lineTooLongForThePipeIsLeftUnended()
{
    ErrorRecorder errors;
    Pipe pipe;
    QVERIFY(pipe.reader >= 0);
    const QByteArray longLine = QByteArray(3 * pipe.capacity, 'x') + '\n';
    QByteArray got;
    {
        LineWriter writer;
        writer.setDroppedLine(
            [](qint64 count) { return "dropped " + QByteArray::number(count) + "\n"; });
        writer.open(pipe.path);
        writer.write("first\n");
        got += readWhatIsThere(pipe.reader);
        writer.write(longLine);
        for (int i = 0; i < 10; ++i)
            writer.write("after\n");
    }
    got += readAvailable(pipe.reader);
    QVERIFY2(got.startsWith("first\nxxx"), got.left(100).constData());
    QCOMPARE(got.count('\n'), 1);
    QVERIFY(got.size() < 6 + longLine.size());
    QCOMPARE(errors.lines.size(), 1);
    QVERIFY2(errors.lines.first().contains(
                 QStringLiteral("11 lines were not written to event stream %1").arg(pipe.path)),
             qPrintable(errors.lines.first()));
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

// A named pipe whose reader never came: what waited for it is lost at the end, and said.
void TestLineWriter::pipeThatNeverHadAReaderSaysWhatItLost()
{
    ErrorRecorder errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("events.pipe");
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    {
        LineWriter writer;
        writer.open(path);
        QVERIFY(writer.waitingForReader());
        for (int i = 0; i < 3; ++i)
            writer.write("line\n");
    }
    QCOMPARE(errors.lines.size(), 1);
    QVERIFY2(errors.lines.first().contains("3 lines were not written to event stream") &&
                 errors.lines.first().contains("no reader ever opened it"),
             qPrintable(errors.lines.first()));
}

QTEST_GUILESS_MAIN(TestLineWriter)
#include "tst_linewriter.moc"

#include "linewriter.h"

#include "errordisplay.h"
#include "files.h"
#include "platformerror.h"

#include <QDeadlineTimer>

#include <utility>

namespace {

// How often a named pipe is tried for its reader: a reader that opens it waits that long at
// most for the lines kept for it.
constexpr int kReaderCheckMs = 50;

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

LineWriter::LineWriter(QObject* parent) : QObject(parent)
{
    connect(&m_backlog, &LineBacklog::failed, this, [this](int error) { fail(error); });
    // The reader that has caught up hears at once of what it missed.
    connect(&m_backlog, &LineBacklog::drained, this, &LineWriter::sayDropped);
    m_readerTimer.setInterval(kReaderCheckMs);
    connect(&m_readerTimer, &QTimer::timeout, this, &LineWriter::tryReader);
}

LineWriter::~LineWriter()
{
    finish();
    if (m_handle >= 0)
        Files::close(m_handle);
}

void LineWriter::finish()
{
    const QDeadlineTimer deadline(lastChanceMs);
    while (m_handle >= 0 && !m_backlog.isEmpty() && !deadline.hasExpired()) {
        int error = 0;
        if (!m_backlog.writeSome(error))
            return fail(error);
        if (!m_backlog.isEmpty())
            m_backlog.waitForRoom(deadline);
    }
    m_backlog.dropAll();
    const qint64 dropped = m_backlog.takeDropped();
    if (dropped == 0)
        return;
    const QString lines =
        dropped == 1 ? QStringLiteral("1 line was") : QStringLiteral("%1 lines were").arg(dropped);
    if (waitingForReader()) {
        ErrorDisplay::instance().showLine(
            QStringLiteral("%1 not written to %2 %3: no reader ever opened it")
                .arg(lines, m_fileName, m_path));
        return;
    }
    if (m_handle < 0)
        return;
    // The count is the stream's last line, in the room a pipe kept back for it. After a line
    // too long for the pipe and cut short it would read as part of that line: the reader
    // gets that one without its line end, the mark of a line cut short, and the count goes
    // to standard error instead.
    if (m_droppedLine && !m_backlog.cutShort()) {
        writeNow(m_droppedLine(dropped), true);
        if (m_backlog.isEmpty())
            return;
    }
    ErrorDisplay::instance().showLine(
        QStringLiteral("%1 not written to %2 %3: its reader was not taking them")
            .arg(lines, m_fileName, m_path));
}

void LineWriter::open(const QString& path)
{
    QString reason;
    bool noReaderYet = false;
    const int handle = Files::openStream(path, reason, noReaderYet);
    m_path = path;
    if (noReaderYet) {
        // The link does not wait for the reader: the lines do.
        m_backlog.setHandle(-1);
        m_readerTimer.start();
        return;
    }
    if (handle < 0)
        throw PlatformError(QStringLiteral("Cannot open %1 %2: %3").arg(m_fileName, path, reason));
    m_handle = handle;
    m_backlog.setHandle(handle);
}

void LineWriter::tryReader()
{
    QString reason;
    bool noReaderYet = false;
    const int handle = Files::openStream(m_path, reason, noReaderYet);
    if (noReaderYet)
        return;
    m_readerTimer.stop();
    if (handle < 0) {
        ErrorDisplay::instance().show(QStringLiteral("Cannot open %1 %2: %3. No %4 go to it")
                                          .arg(m_fileName, m_path, reason, m_linesName));
        m_backlog.dropAll();
        return;
    }
    m_handle = handle;
    m_backlog.resumeOn(handle);
    int error = 0;
    if (!m_backlog.writeSome(error))
        fail(error);
}

void LineWriter::setName(const QString& file, const QString& lines)
{
    m_fileName = file;
    m_linesName = lines;
}

void LineWriter::setDroppedLine(std::function<QByteArray(qint64)> makeLine)
{
    m_droppedLine = std::move(makeLine);
}

void LineWriter::write(const QByteArray& line)
{
    if (m_handle < 0 && !waitingForReader())
        return;
    if (waitingForReader() || !m_backlog.isEmpty()) {
        // The reader is behind: the line waits behind the others, within the bound. Reported
        // once: every line after it would say the same.
        if (!m_backlog.keep(line, {}, line.count('\n')) && !std::exchange(m_dropReported, true))
            ErrorDisplay::instance().show(
                QStringLiteral("%1 %2 is not read fast enough; %3 are dropped")
                    .arg(capitalised(m_fileName), m_path, m_linesName));
        if (waitingForReader())
            return;
        int error = 0;
        if (!m_backlog.writeSome(error))
            fail(error);
        return;
    }
    sayDropped();
    writeNow(line);
}

void LineWriter::writeNow(QByteArrayView bytes, bool last)
{
    if (m_handle < 0 || bytes.isEmpty())
        return;
    int error = 0;
    qint64 torn = 0;
    // A line cut short would read as another: what went of it is taken back.
    if (!m_backlog.writeNow(bytes, {}, error, torn, last))
        fail(error, torn);
}

void LineWriter::sayDropped()
{
    if (m_backlog.dropped() == 0 || !m_droppedLine || !m_backlog.isEmpty())
        return;
    writeNow(m_droppedLine(m_backlog.takeDropped()));
}

void LineWriter::fail(int error, qint64 tornBytes)
{
    // A reader that went away takes nothing more: the stream ends, the link goes on.
    const QString path = m_path;
    Files::dropLastBytes(m_handle, tornBytes);
    m_backlog.setHandle(-1);
    Files::close(m_handle);
    m_handle = -1;
    ErrorDisplay::instance().show(QStringLiteral("Write error on %1 %2. No more %3 go to it")
                                      .arg(m_fileName, path, m_linesName),
                                  {QString(), Files::reason(error), QString()});
}

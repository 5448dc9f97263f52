/*
 * Feeds event lines to a stream through a bounded backlog. write() appends to it and
 * writeBacklog() sends what the stream takes; the rest goes out when the notifier reports room or
 * at the next write(). Lines past the limit are counted and dropped, and a write error ends the
 * stream.
 */
#include "linewriter.h"

#include "errordisplay.h"
#include "files.h"
#include "platformerror.h"

#include <QSocketNotifier>

LineWriter::LineWriter(QObject* parent) : QObject(parent) {}

LineWriter::~LineWriter()
{
    if (m_handle >= 0)
        Files::close(m_handle);
}

void LineWriter::open(const QString& path)
{
    QString reason;
    const int handle = Files::openStream(path, reason);
    if (handle < 0)
        throw PlatformError(QStringLiteral("Cannot open event stream %1: %2").arg(path, reason));
    m_handle = handle;
    m_path = path;
    if (Files::canWaitForRoom(m_handle)) {
        m_room = new QSocketNotifier(qintptr(m_handle), QSocketNotifier::Write, this);
        // A stream with room would fire this continually, so it is on only while a backlog waits.
        m_room->setEnabled(false);
        connect(m_room, &QSocketNotifier::activated, this, &LineWriter::writeBacklog);
    }
}

// The made line goes out as it is, so it must bring its own line end.
void LineWriter::setDroppedLine(std::function<QByteArray(qint64)> makeLine)
{
    m_droppedLine = std::move(makeLine);
}

void LineWriter::write(const QByteArray& line)
{
    if (m_handle < 0)
        return;
    // A line that does not fit is dropped whole, not cut to the room left.
    if (m_backlog.size() + line.size() > backlogLimit) {
        drop(line.count('\n'));
        return;
    }
    if (m_dropped > 0 && m_backlog.isEmpty() && m_droppedLine) {
        // The reader caught up: it learns how much it missed before the next line.
        m_backlog = m_droppedLine(m_dropped);
        m_dropped = 0;
    }
    m_backlog += line;
    writeBacklog();
}

void LineWriter::writeBacklog()
{
    while (!m_backlog.isEmpty()) {
        int error = 0;
        const qint64 written = Files::write(m_handle, m_backlog, {}, error);
        if (written < 0) {
            fail(error);
            return;
        }
        // No room just now: the rest keeps its place in the backlog.
        if (written == 0)
            break;
        m_backlog.remove(0, written);
    }
    if (m_room)
        m_room->setEnabled(!m_backlog.isEmpty());
}

void LineWriter::drop(qint64 lines)
{
    m_dropped += lines;
    if (m_dropReported)
        return;
    m_dropReported = true;
    // Reported once: every line after it would say the same.
    ErrorDisplay::instance().show(
        QStringLiteral("Event stream %1 is not read fast enough; events are dropped").arg(m_path));
}

void LineWriter::fail(int error)
{
    // A reader that went away takes nothing more: the stream ends, the link goes on.
    const QString path = m_path;
    Files::close(m_handle);
    // From here on write() returns at once.
    m_handle = -1;
    m_backlog.clear();
    if (m_room)
        m_room->setEnabled(false);
    ErrorDisplay::instance().show(
        QStringLiteral("Write error on event stream %1. No more events go to it").arg(path),
        {QString(), Files::reason(error), QString()});
}

#include "linewriter.h"

#include "errordisplay.h"
#include "files.h"
#include "platformerror.h"

#include <utility>

LineWriter::LineWriter(QObject* parent) : QObject(parent)
{
    connect(&m_backlog, &LineBacklog::failed, this, &LineWriter::fail);
}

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
    m_backlog.setHandle(handle);
}

void LineWriter::setDroppedLine(std::function<QByteArray(qint64)> makeLine)
{
    m_droppedLine = std::move(makeLine);
}

void LineWriter::write(const QByteArray& line)
{
    if (m_handle < 0)
        return;
    if (m_backlog.isEmpty() && m_backlog.dropped() > 0 && m_droppedLine) {
        // The reader caught up: it learns how much it missed before the next line.
        m_backlog.keepRest(m_droppedLine(m_backlog.takeDropped()), {});
    }
    // Reported once: every line after it would say the same.
    if (!m_backlog.keep(line, {}, line.count('\n')) && !std::exchange(m_dropReported, true))
        ErrorDisplay::instance().show(
            QStringLiteral("Event stream %1 is not read fast enough; events are dropped")
                .arg(m_path));
    int error = 0;
    if (!m_backlog.writeSome(error))
        fail(error);
}

void LineWriter::fail(int error)
{
    // A reader that went away takes nothing more: the stream ends, the link goes on.
    const QString path = m_path;
    m_backlog.setHandle(-1);
    Files::close(m_handle);
    m_handle = -1;
    ErrorDisplay::instance().show(
        QStringLiteral("Write error on event stream %1. No more events go to it").arg(path),
        {QString(), Files::reason(error), QString()});
}

#include "linewriter.h"

#include "errordisplay.h"
#include "files.h"
#include "platformerror.h"

#include <utility>

namespace {

// How often a named pipe is tried for its reader: a reader that opens it waits that long at
// most for the lines kept for it.
constexpr int kReaderCheckMs = 50;

} // namespace

LineWriter::LineWriter(QObject* parent) : QObject(parent)
{
    connect(&m_backlog, &LineBacklog::failed, this, &LineWriter::fail);
    m_readerTimer.setInterval(kReaderCheckMs);
    connect(&m_readerTimer, &QTimer::timeout, this, &LineWriter::tryReader);
}

LineWriter::~LineWriter()
{
    if (m_handle >= 0)
        Files::close(m_handle);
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
        throw PlatformError(QStringLiteral("Cannot open event stream %1: %2").arg(path, reason));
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
        ErrorDisplay::instance().show(
            QStringLiteral("Cannot open event stream %1: %2. No events go to it")
                .arg(m_path, reason));
        m_backlog.dropAll();
        return;
    }
    m_handle = handle;
    m_backlog.resumeOn(handle);
    int error = 0;
    if (!m_backlog.writeSome(error))
        fail(error);
}

void LineWriter::setDroppedLine(std::function<QByteArray(qint64)> makeLine)
{
    m_droppedLine = std::move(makeLine);
}

void LineWriter::write(const QByteArray& line)
{
    if (m_handle < 0 && !waitingForReader())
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
    if (waitingForReader())
        return;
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

/*
 * Sends each line straight to the open handle, or behind the backlog when older lines still wait
 * there, so order holds. Four states follow from m_handle, m_path and the retry timer: open,
 * waiting for the path (timer running), dropped by a write failure (path kept, timer off) and
 * closed (path empty). While the path is awaited, lines collect in the backlog, and openHandle()
 * hands them to the new handle. After a write failure, lines are discarded until retry() or open()
 * succeeds.
 */
#include "eventlogfile.h"

#include "errordisplay.h"
#include "files.h"
#include "platformerror.h"

#include <utility>

namespace {

const QByteArray lineEnd("\n");

} // namespace

EventLogFile::EventLogFile(QObject* parent) : QObject(parent)
{
    connect(&m_backlog, &LineBacklog::drained, this, &EventLogFile::reportDropped);
    connect(&m_backlog, &LineBacklog::failed, this, [this](int error) { fail(error, 0); });
    m_retryTimer.setInterval(followIntervalMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &EventLogFile::tryPathAgain);
}

EventLogFile::~EventLogFile()
{
    close();
}

void EventLogFile::open(const QString& path, bool append)
{
    // This empties m_path, so if the open below throws, the object is closed rather than dropped
    // and retry() does nothing.
    close();
    openHandle(path, append);
}

void EventLogFile::openHandle(const QString& path, bool append)
{
    QString reason;
    const int handle = Files::openForLines(path, append, reason);
    // Thrown before any member changes: retry() and tryPathAgain() still have their path and kept
    // lines.
    if (handle < 0)
        throw PlatformError(QStringLiteral("Cannot open event log file %1: %2").arg(path, reason));
    m_handle = handle;
    m_path = path;
    // Lines kept while the path could not be opened go first.
    if (waitingForPath())
        m_backlog.resumeOn(handle);
    else
        m_backlog.setHandle(handle);
    // Only now, since the waitingForPath() test above reads this timer.
    m_retryTimer.stop();
    m_pathTrouble.clear();
    m_sinceFollowed.start();
}

void EventLogFile::close()
{
    if (isOpen() && !m_backlog.isEmpty()) {
        int error = 0;
        m_backlog.writeSome(error);
    }
    // Must come before the timer stops, or the loss would be blamed on a slow reader.
    if (waitingForPath() && !m_backlog.isEmpty())
        m_lostToPath = true;
    m_backlog.dropAll();
    m_retryTimer.stop();
    closeHandle();
    // Needs m_path for its message, so the path is cleared after it.
    reportDropped();
    m_path.clear();
    m_pathTrouble.clear();
}

void EventLogFile::closeHandle()
{
    // Detached first, so the backlog never holds a descriptor number the system may hand out
    // again.
    m_backlog.setHandle(-1);
    if (m_handle >= 0)
        Files::close(m_handle);
    m_handle = -1;
}

void EventLogFile::writeLine(const QByteArray& msg)
{
    if (isOpen() && m_sinceFollowed.hasExpired(followIntervalMs))
        followPath();
    // Asked again because followPath() may just have closed the file.
    if (!isOpen()) {
        if (waitingForPath() && !m_backlog.keep(msg, lineEnd, 1))
            m_lostToPath = true;
        return;
    }
    if (!m_backlog.isEmpty()) {
        m_backlog.keep(msg, lineEnd, 1);
        return;
    }
    int error = 0;
    qint64 torn = 0;
    if (!m_backlog.writeNow(msg, lineEnd, error, torn))
        fail(error, torn);
}

void EventLogFile::sync()
{
    if (isOpen())
        Files::sync(m_handle);
}

void EventLogFile::retry()
{
    // Also true while the path is awaited, so this can try ahead of the timer.
    if (!isDropped())
        return;
    try {
        openHandle(m_path, true);
    } catch (const PlatformError& e) {
        ErrorDisplay::instance().show(e.message(), e.detail());
        return;
    }
    writeWaiting();
}

void EventLogFile::followPath()
{
    // Restarted even when the file still matches: after a check at 0 ms, lines at 400 and 900 ms
    // skip it and one at 1100 ms checks again.
    m_sinceFollowed.start();
    if (!isOpen() || Files::stillAt(m_handle, m_path))
        return;
    // What a slow reader had not taken yet stays with the file it was meant for.
    const QString path = m_path;
    close();
    try {
        openHandle(path, true);
    } catch (const PlatformError& e) {
        // close() emptied it; tryPathAgain() needs it.
        m_path = path;
        waitForPath(e);
    }
}

void EventLogFile::waitForPath(const PlatformError& error)
{
    // Something else stands at the path for now (a folder, a link we may not follow): the
    // lines wait for it to clear, and the trouble is said once, not every second.
    m_retryTimer.start();
    // Only the last text is remembered: troubles A, A, B, A give three messages.
    if (error.message() == m_pathTrouble)
        return;
    m_pathTrouble = error.message();
    ErrorDisplay::instance().show(
        error.message() + QStringLiteral(". Lines are kept for it and the path is tried again "
                                         "every second"),
        error.detail());
}

void EventLogFile::tryPathAgain()
{
    try {
        openHandle(m_path, true);
    } catch (const PlatformError& e) {
        waitForPath(e);
        return;
    }
    writeWaiting();
}

void EventLogFile::writeWaiting()
{
    int error = 0;
    if (!m_backlog.writeSome(error))
        return fail(error, 0);
    // Otherwise the count waits for the backlog's drained signal.
    if (m_backlog.isEmpty())
        reportDropped();
}

void EventLogFile::fail(int error, qint64 tornBytes)
{
    // A line cut short would read as a different event: take it back.
    Files::dropLastBytes(m_handle, tornBytes);
    // Discards the count, so the error below is the only message.
    m_backlog.takeDropped();
    closeHandle();
    // A full disk would fail every line to come: report it once. Re-start tries again.
    ErrorDisplay::instance().show(
        QStringLiteral("Write error on event log file %1: %2. No more lines go to the file "
                       "until Re-start")
            .arg(m_path, Files::reason(error)));
}

void EventLogFile::reportDropped()
{
    const qint64 count = m_backlog.takeDropped();
    if (count == 0)
        return;
    const QString lines =
        count == 1 ? QStringLiteral("1 line was") : QStringLiteral("%1 lines were").arg(count);
    const QString why = std::exchange(m_lostToPath, false)
                            ? QStringLiteral("its path could not be opened")
                            : QStringLiteral("its reader was not taking them");
    ErrorDisplay::instance().show(
        QStringLiteral("%1 not written to event log file %2: %3").arg(lines, m_path, why));
}

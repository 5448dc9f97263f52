#include "consolelog.h"

#include "configdir.h"
#include "eventlogfile.h"
#include "linewriter.h"
#include "shownline.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// As the window's event log shows its lines: often enough to look immediate, rare enough
// that a stream of messages is not held up by writing each line.
constexpr int showIntervalMs = 25;
// What may wait for the next write: a burst brings a million lines a second, and they would
// otherwise all wait for the interval.
constexpr qsizetype pendingBound = 64 * 1024;

} // namespace

ConsoleLog::ConsoleLog(QObject* parent)
    : QObject(parent), m_out(new LineWriter(this)), m_file(new EventLogFile(this))
{
    m_out->open(QStringLiteral("-"));
    m_out->setDroppedLine([this](qint64 count) {
        return (m_stamp.now() +
                QStringLiteral("(%1 lines not shown: standard output fell behind)").arg(count))
                   .toUtf8() +
               '\n';
    });
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &ConsoleLog::showPending);
}

// The last lines (the ports' closing) go out before the run ends.
ConsoleLog::~ConsoleLog()
{
    showPending();
}

void ConsoleLog::AddLine(const QByteArray& msg)
{
    const QString& stamp = m_stamp.now();
    if (stamp != m_stampShown) {
        m_stampShown = stamp;
        m_stampBytes = stamp.toUtf8();
    }
    // Shown as the window draws it: valid UTF-8 as text, control bytes written out, so that
    // a line stays one line and nothing reaches the terminal as a command. Plain ASCII, as
    // most lines are, is that already.
    const bool plain =
        std::all_of(msg.begin(), msg.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    m_pending.append(m_stampBytes);
    if (plain) {
        m_pending.append(msg);
    } else {
        QString line = stamp;
        line.append(QLatin1String(msg.constData(), msg.size()));
        m_pending.append(shownLine(line, stamp.size(), std::numeric_limits<qsizetype>::max())
                             .mid(stamp.size())
                             .toUtf8());
    }
    m_pending.append('\n');
    // The disk is synced on the interval only: a sync takes milliseconds.
    if (m_pending.size() >= pendingBound)
        m_out->write(std::exchange(m_pending, QByteArray()));
    if (!m_showTimer.isActive()) {
        const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : showIntervalMs;
        m_showTimer.start(int(std::max<qint64>(0, showIntervalMs - since)));
    }
    m_file->writeLine(msg);
}

void ConsoleLog::showPending()
{
    m_sinceShown.start();
    if (!m_pending.isEmpty())
        m_out->write(std::exchange(m_pending, QByteArray()));
    // A line that has been shown must survive a power cut too, as with the window: the sync
    // covers all the lines shown together.
    if (m_file->isOpen())
        m_file->sync();
}

void ConsoleLog::openFile(const QString& path)
{
    m_file->open(configFilePath(path), true);
}

void ConsoleLog::retryFile()
{
    m_file->retry();
}

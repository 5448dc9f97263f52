#include "consolelog.h"

#include "configdir.h"
#include "eventlogfile.h"
#include "linewriter.h"
#include "shownline.h"

#include <algorithm>
#include <limits>

namespace {

// As the window's event log shows its lines: often enough to look immediate, rare enough
// that a stream of messages is not held up by each line's sync.
constexpr int syncIntervalMs = 25;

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
    m_syncTimer.setSingleShot(true);
    connect(&m_syncTimer, &QTimer::timeout, this, &ConsoleLog::sync);
}

ConsoleLog::~ConsoleLog() = default;

void ConsoleLog::AddLine(const QByteArray& msg)
{
    const QString& stamp = m_stamp.now();
    QString line;
    line.reserve(stamp.size() + msg.size());
    line.append(stamp);
    line.append(QLatin1String(msg.constData(), msg.size()));
    // Shown as the window draws it: valid UTF-8 as text, control bytes written out, so that
    // a line stays one line and nothing reaches the terminal as a command.
    QByteArray out = shownLine(line, stamp.size(), std::numeric_limits<qsizetype>::max()).toUtf8();
    out.append('\n');
    m_out->write(out);
    m_file->writeLine(msg);
    if (m_file->isOpen() && !m_syncTimer.isActive()) {
        const qint64 since = m_sinceSynced.isValid() ? m_sinceSynced.elapsed() : syncIntervalMs;
        m_syncTimer.start(int(std::max<qint64>(0, syncIntervalMs - since)));
    }
}

void ConsoleLog::sync()
{
    m_sinceSynced.start();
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

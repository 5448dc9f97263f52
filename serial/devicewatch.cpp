#include "devicewatch.h"

#include "errordisplay.h"
#include "serialline.h"

namespace {

constexpr int kCheckIntervalMs = 1000;

} // namespace

DeviceWatch::DeviceWatch(QObject* owner) : QObject(owner)
{
    // A look once a second rather than a file system watcher: a /dev/serial/by-id link
    // goes away with its whole directory, a fresh /dev/ttyUSB node is not usable until
    // udev has set its group, and a busy device gives no event when it becomes free.
    // Very coarse timers fire on whole seconds, so two lost ports share one wakeup.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    m_timer.setInterval(kCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DeviceWatch::check);
}

void DeviceWatch::watch(const QString& path)
{
    m_path = path;
    m_lastFailure.clear();
    m_timer.start();
}

void DeviceWatch::stop()
{
    m_timer.stop();
    m_lastFailure.clear();
    m_held = false;
}

void DeviceWatch::hold(bool held)
{
    m_held = held;
}

void DeviceWatch::failed(const QString& text, const QString& reason)
{
    ErrorDetail detail{m_path, reason, QString()};
    // The port whose device it is.
    detail.source = parent();
    const QString line = ErrorDisplay::line(ErrorDisplay::withFullStop(text), detail);
    if (line == m_lastFailure)
        return;
    m_lastFailure = line;
    ErrorDisplay::instance().showLine(text, detail);
}

void DeviceWatch::reported(const QString& text, const QString& reason)
{
    m_lastFailure =
        ErrorDisplay::line(ErrorDisplay::withFullStop(text), {m_path, reason, QString()});
}

void DeviceWatch::check()
{
    if (watching() && !m_held && SerialLine::present(m_path))
        emit back();
}

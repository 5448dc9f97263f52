#include "ttimer.h"

#include <algorithm>
#include <cstdlib>

namespace {

qint64 now()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

TTimer::TTimer(QObject* owner) : QObject(owner)
{
    m_system.setTimerType(systemTimerType());
    connect(&m_system, &Alarm::timeout, this, [this] { systemTick(); });
    startPeriod();
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Switched off, the system's timer runs out its period and stops then.
    if (enabled)
        startPeriod();
}

void TTimer::setInterval(int ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_enabled)
        startPeriod();
}

int TTimer::slackMs() const
{
    return std::min(16, m_interval / 20);
}

void TTimer::startPeriod()
{
    if (m_interval <= 0) {
        m_system.stop();
        return;
    }
    m_due = QDeadlineTimer(m_interval);
    // A system timer due before the new deadline stays: it comes early and is set again
    // for the rest of the period then.
    if (!m_system.isActive() || m_system.remainingTime() > m_interval)
        m_system.start(m_interval);
}

void TTimer::systemTick()
{
    if (!m_enabled || m_interval <= 0) {
        m_system.stop();
        return;
    }
    const qint64 left = m_due.deadline() - now();
    if (left > slackMs()) {
        m_system.start(int(left));
        return;
    }
    // The next period runs from this one's due time, so late ticks do not add up; a timer
    // left far behind (a suspended machine) starts afresh.
    m_due += m_interval;
    qint64 next = m_due.deadline() - now();
    if (next <= slackMs()) {
        m_due = QDeadlineTimer(m_interval);
        next = m_interval;
    }
    if (std::abs(m_system.interval() - next) > slackMs())
        m_system.start(int(next));
    emit OnTimer(this);
}

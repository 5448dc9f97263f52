#include "alarm.h"

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

// The loop that waits for alarms runs on one thread, the main one.
QThread* s_waitingThread = nullptr;

std::vector<Alarm*>& waiting()
{
    static std::vector<Alarm*> all;
    return all;
}

} // namespace

Alarm::Alarm(QObject* parent) : QObject(parent)
{
    connect(&m_qt, &QTimer::timeout, this, &Alarm::timeout);
}

Alarm::~Alarm()
{
    stop();
}

void Alarm::setWaitedForHere()
{
    s_waitingThread = QThread::currentThread();
}

bool Alarm::waitedForHere()
{
    return s_waitingThread && s_waitingThread == QThread::currentThread();
}

void Alarm::start(int ms)
{
    m_interval = ms;
    if (!m_waited && !waitedForHere()) {
        m_qt.start(ms);
        return;
    }
    m_due = QDeadlineTimer(ms, Qt::PreciseTimer);
    if (!m_waited) {
        m_waited = true;
        waiting().push_back(this);
    }
}

void Alarm::stop()
{
    m_qt.stop();
    if (!m_waited)
        return;
    m_waited = false;
    m_due = QDeadlineTimer(QDeadlineTimer::Forever);
    auto& all = waiting();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool Alarm::isActive() const
{
    return m_waited || m_qt.isActive();
}

qint64 Alarm::remainingTime() const
{
    return m_waited ? m_due.remainingTime() : m_qt.remainingTime();
}

qint64 Alarm::msToNext()
{
    qint64 next = -1;
    for (const Alarm* alarm : waiting()) {
        const qint64 left = alarm->m_due.remainingTime();
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

bool Alarm::raiseDue()
{
    // A handler may start, stop or delete any alarm: the due ones are taken first, and each
    // is looked at again before it is raised.
    std::vector<QPointer<Alarm>> due;
    for (Alarm* alarm : waiting())
        if (alarm->m_due.hasExpired())
            due.emplace_back(alarm);
    bool raised = false;
    for (const QPointer<Alarm>& alarm : due) {
        if (!alarm || !alarm->m_waited || !alarm->m_due.hasExpired())
            continue;
        // As the system's periodic timers do, the next period runs from now: keeping the
        // phase is the business of the timer above (TTimer).
        alarm->m_due = QDeadlineTimer(std::max(1, alarm->m_interval), Qt::PreciseTimer);
        raised = true;
        emit alarm->timeout();
    }
    return raised;
}

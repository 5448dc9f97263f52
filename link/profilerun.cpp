#include "profilerun.h"

#include "guard.h"

#include <algorithm>

ProfileRun::ProfileRun(Send send, Dropped dropped)
    : m_send(std::move(send)), m_dropped(std::move(dropped))
{
    m_replyTimer.setSingleShot(true);
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    bindGuarded(&m_replyTimer, &QTimer::timeout, this, [this] { sendDue(); });
    m_timedTimer.setSingleShot(true);
    m_timedTimer.setTimerType(Qt::PreciseTimer);
    bindGuarded(&m_timedTimer, &QTimer::timeout, this, [this] { sendTimed(); });
}

void ProfileRun::setProfile(const Profile& profile)
{
    m_profile = profile;
    // A file that gives nothing (no rules, no sends, the usual framing) leaves the port as
    // it always was.
    m_active =
        profile.ruleCount() > 0 || profile.timedSendCount() > 0 || !profile.frame().isDefault();
}

void ProfileRun::opened()
{
    closed();
    if (!m_active)
        return;
    m_session = std::make_unique<ProfileSession>(m_profile);
    m_clock.start();
    m_sessionMs = 0;
    m_lastDueMs = 0;
    scheduleTimed();
}

void ProfileRun::closed()
{
    m_replyTimer.stop();
    m_timedTimer.stop();
    m_session.reset();
    for (const Pending& pending : std::exchange(m_pending, {}))
        m_dropped(pending.rule, pending.bytes);
}

ProfileOutcome ProfileRun::take(const QByteArray& message)
{
    return m_session ? m_session->take(message) : ProfileOutcome();
}

void ProfileRun::reply(const ProfileOutcome& outcome)
{
    if (!m_session)
        return;
    qint64 due = std::max(nowMs(), m_pending.empty() ? 0 : m_lastDueMs);
    for (const ProfileReply& reply : outcome.replies) {
        due += std::max(0, reply.delayMs);
        // Nothing waits before it: it goes at once, behind the answer.
        if (m_pending.empty() && due <= nowMs()) {
            m_send(outcome.rule, reply.bytes);
            continue;
        }
        m_pending.push_back({due, outcome.rule, reply.bytes});
    }
    m_lastDueMs = due;
    if (!m_pending.empty() && !m_replyTimer.isActive())
        m_replyTimer.start(int(std::max<qint64>(0, m_pending.front().dueMs - nowMs())));
}

void ProfileRun::sendDue()
{
    while (!m_pending.empty() && m_pending.front().dueMs <= nowMs()) {
        const Pending pending = m_pending.front();
        m_pending.pop_front();
        // The next is set going first: a write that raises must not strand it.
        if (!m_pending.empty())
            m_replyTimer.start(int(std::max<qint64>(0, m_pending.front().dueMs - nowMs())));
        m_send(pending.rule, pending.bytes);
    }
    if (!m_pending.empty() && !m_replyTimer.isActive())
        m_replyTimer.start(int(std::max<qint64>(0, m_pending.front().dueMs - nowMs())));
}

void ProfileRun::scheduleTimed()
{
    if (!m_session)
        return;
    const qint64 in = m_session->msToNextSend();
    if (in >= 0)
        m_timedTimer.start(int(std::min<qint64>(in, 24 * 3600 * 1000)));
}

void ProfileRun::sendTimed()
{
    if (!m_session)
        return;
    const qint64 now = nowMs();
    const QList<ProfileOutcome> due = m_session->advance(now - m_sessionMs);
    m_sessionMs = now;
    scheduleTimed();
    for (const ProfileOutcome& outcome : due)
        reply(outcome);
}

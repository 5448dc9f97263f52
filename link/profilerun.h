#pragma once

#include "profile.h"
#include "profileoutcome.h"
#include "profilesession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

// A port's profile at work: a session at each opening, the replies each message's outcome
// asks for, each after its delay, and the sends the device makes by itself while the port
// is open. What goes out, and when, is decided here; the writes and what they become are
// the channel's, through `send`.
class ProfileRun : public QObject
{
    Q_OBJECT

public:
    // Hands a reply to the port; `rule` names what made it.
    using Send = std::function<void(const QString& rule, const QByteArray& bytes)>;
    // A reply that never reached the port (it closed before its delay was over).
    using Dropped = std::function<void(const QString& rule, const QByteArray& bytes)>;

    ProfileRun(Send send, Dropped dropped);

    // From the next opening on; a default Profile() is none.
    void setProfile(const Profile& profile);
    // Whether the port plays a profile at all: without one it is exactly as it always was.
    bool active() const { return m_active; }
    const Profile& profile() const { return m_profile; }

    // Each opening starts afresh: state, properties, counts, and the timed sends' clock.
    void opened();
    // Replies still waiting for their delay are said dropped; no timed send goes out.
    void closed();

    // The opening's session: none while the port is closed or plays no profile.
    ProfileSession* session() { return m_session.get(); }
    const ProfileSession* session() const { return m_session.get(); }

    // What the message gets from the profile.
    ProfileOutcome take(const QByteArray& message);
    // Sends the outcome's replies, each after its own delay, in order.
    void reply(const ProfileOutcome& outcome);

private:
    struct Pending
    {
        qint64 dueMs;
        QString rule;
        QByteArray bytes;
    };

    void sendDue();
    void sendTimed();
    void scheduleTimed();
    qint64 nowMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

    Send m_send;
    Dropped m_dropped;
    Profile m_profile;
    bool m_active = false;
    std::unique_ptr<ProfileSession> m_session;
    QElapsedTimer m_clock;
    // Time given to the session so far, by the clock of this opening.
    qint64 m_sessionMs = 0;
    // Replies waiting for their delay, in the order they go.
    std::deque<Pending> m_pending;
    // When the last reply was set to go: each delay counts from the one before.
    qint64 m_lastDueMs = 0;
    QTimer m_replyTimer;
    QTimer m_timedTimer;
};

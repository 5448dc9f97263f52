#pragma once

#include "profile.h"
#include "profileoutcome.h"
#include "profilevalue.h"

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class MessageMatch;
struct ProfileAction;

// One opening of a port with a profile: its state, its properties, how often each rule has
// held and when each timed send is due, all from the start. No clock: time goes on when the
// link says so. Nothing here throws.
class ProfileSession
{
public:
    explicit ProfileSession(const Profile& profile);
    ~ProfileSession();
    ProfileSession(ProfileSession&&) noexcept;
    ProfileSession& operator=(ProfileSession&&) noexcept;

    // What a message, framed as the profile's frame says, gets: from the first rule in the
    // file's order that holds and matches it, or what the profile gives unmatched ones.
    ProfileOutcome take(QByteArrayView message);

    // Milliseconds from now until a timed send is due; -1 when none ever will be.
    qint64 msToNextSend() const;
    // `ms` have gone by since the opening or the last call: the timed sends now due, in the
    // order they fell due. Each goes out once however many of its periods went by, and one
    // whose states do not hold then is left out until its next period. (Should memory run
    // out, one outcome without a name carries the notice that says so.)
    QList<ProfileOutcome> advance(qint64 ms);

    // The state it is in; empty when the profile has no states.
    QString state() const;
    std::optional<ProfileValue> property(QByteArrayView name) const;
    // A value given from outside the device (a test setting it up): false, and nothing
    // changed, when there is no such property or the value is not of its kind.
    bool setProperty(QByteArrayView name, const ProfileValue& value);
    // The properties' names, in the file's order.
    QList<QByteArray> propertyNames() const;

private:
    ProfileOutcome match(QByteArrayView message);
    QList<ProfileOutcome> due(qint64 ms);
    ProfileOutcome run(const ProfileAction& action, const QString& name,
                       const QList<QByteArray>& captures, QStringList& notices);
    void say(const QString& key, const QString& text, QStringList& notices);

    std::shared_ptr<const ProfileData> d;
    // The session's own copies: their expressions are compiled for longer messages as they come.
    std::vector<MessageMatch> m_matches;
    std::vector<qint64> m_ruleTimes;
    struct TimedSend
    {
        qint64 due = 0;
        qint64 times = 0;
    };
    std::vector<TimedSend> m_timedSends;
    qint64 m_now = 0;
    int m_state = -1;
    QList<ProfileValue> m_values;
    QSet<QString> m_said;
};

#include "profilesession.h"

#include "profilemodel.h"

#include <algorithm>
#include <exception>
#include <limits>

ProfileSession::ProfileSession(const Profile& profile)
    : d(profile.d), m_ruleTimes(d->rules.size()), m_timedSends(d->timedSends.size()),
      m_state(d->states.isEmpty() ? -1 : 0), m_values(d->initialValues)
{
    for (const ProfileRule& rule : d->rules)
        m_matches.push_back(rule.match);
    for (size_t i = 0; i < m_timedSends.size(); ++i)
        m_timedSends[i].due = d->timedSends[i].ms;
}

ProfileSession::~ProfileSession() = default;
ProfileSession::ProfileSession(ProfileSession&&) noexcept = default;
ProfileSession& ProfileSession::operator=(ProfileSession&&) noexcept = default;

void ProfileSession::say(const QString& key, const QString& text, QStringList& notices)
{
    if (m_said.contains(key))
        return;
    m_said.insert(key);
    notices.append(text);
}

ProfileOutcome ProfileSession::take(QByteArrayView message)
{
    // Nothing may leave for the event loop: a message the session has no memory for gets the
    // port's own answer, and says so.
    try {
        return match(message);
    } catch (const std::exception& error) {
        ProfileOutcome outcome;
        outcome.notices.append(QStringLiteral("a message of %1 bytes could not be matched (%2); "
                                              "it got the port's own answer")
                                   .arg(message.size())
                                   .arg(QString::fromLocal8Bit(error.what())));
        return outcome;
    }
}

ProfileOutcome ProfileSession::match(QByteArrayView message)
{
    const FramedMessage framed(message);
    QStringList notices;
    QList<QByteArray> captures;
    for (size_t i = 0; i < d->rules.size(); ++i) {
        const ProfileRule& rule = d->rules[i];
        if (!rule.guard.holdsIn(m_state) ||
            (rule.guard.times > 0 && m_ruleTimes[i] >= rule.guard.times))
            continue;
        const MessageMatch::Result result = m_matches[i].match(framed, captures);
        if (result == MessageMatch::Result::GaveUp) {
            say(QStringLiteral("gave up %1").arg(i),
                QStringLiteral("%1: the regular expression gave up on a message of %2 bytes, "
                               "past the work it may do on one that long; taken as no match, "
                               "and not said again while the port is open")
                    .arg(rule.name)
                    .arg(message.size()),
                notices);
            continue;
        }
        if (result == MessageMatch::Result::NoMatch)
            continue;
        ++m_ruleTimes[i];
        ProfileOutcome outcome = run(rule.action, rule.name, captures, notices);
        outcome.notices = notices;
        return outcome;
    }
    ProfileOutcome outcome = run(d->unmatched, QString(), {message.toByteArray()}, notices);
    outcome.notices = notices;
    return outcome;
}

ProfileOutcome ProfileSession::run(const ProfileAction& action, const QString& name,
                                   const QList<QByteArray>& captures, QStringList& notices)
{
    const QString who = name.isEmpty() ? QStringLiteral("unmatched") : name;
    QStringList formatNotices;
    // Every value set is made from the properties as they were before the rule.
    QList<std::pair<int, ProfileValue>> values;
    for (const ProfileAction::Set& set : action.sets) {
        const ProfileValue::Kind kind = m_values[set.property].kind();
        if (!set.text) {
            values.append({set.property, set.constant});
            continue;
        }
        const QByteArray text = set.text->format(captures, m_values, formatNotices);
        if (std::optional<ProfileValue> value = ProfileValue::read(kind, text)) {
            values.append({set.property, *value});
            continue;
        }
        const QString property = QString::fromLatin1(d->propertyNames[set.property]);
        say(QStringLiteral("set %1 %2").arg(who, property),
            QStringLiteral("%1: %2 holds %3, and what it was set to is none; it kept its value")
                .arg(who, property,
                     kind == ProfileValue::Kind::Integer ? QStringLiteral("whole numbers")
                                                         : QStringLiteral("numbers")),
            notices);
    }
    for (const auto& [property, value] : values)
        m_values[property] = value;
    for (const ProfileAction::Add& add : action.adds)
        m_values[add.property] = m_values[add.property].plus(add.amount);
    if (action.then >= 0)
        m_state = action.then;

    ProfileOutcome outcome;
    outcome.rule = name;
    outcome.answer = action.answer;
    for (const ProfileAction::Reply& reply : action.replies)
        outcome.replies.append(
            {reply.text.format(captures, m_values, formatNotices), reply.delayMs});
    for (const QString& notice : formatNotices)
        say(who + QLatin1Char(' ') + notice, who + QStringLiteral(": ") + notice, notices);
    return outcome;
}

qint64 ProfileSession::msToNextSend() const
{
    qint64 next = -1;
    for (size_t i = 0; i < m_timedSends.size(); ++i) {
        const qint64 times = d->timedSends[i].guard.times;
        if (times > 0 && m_timedSends[i].times >= times)
            continue;
        const qint64 in = std::max<qint64>(0, m_timedSends[i].due - m_now);
        if (next < 0 || in < next)
            next = in;
    }
    return next;
}

QList<ProfileOutcome> ProfileSession::advance(qint64 ms)
{
    try {
        return due(ms);
    } catch (const std::exception& error) {
        ProfileOutcome outcome;
        outcome.answer = ProfileAnswer::None;
        outcome.notices.append(QStringLiteral("the timed sends could not be made (%1)")
                                   .arg(QString::fromLocal8Bit(error.what())));
        return {outcome};
    }
}

QList<ProfileOutcome> ProfileSession::due(qint64 ms)
{
    if (ms > 0)
        m_now = ms > std::numeric_limits<qint64>::max() - m_now ? std::numeric_limits<qint64>::max()
                                                                : m_now + ms;
    std::vector<size_t> due;
    for (size_t i = 0; i < m_timedSends.size(); ++i) {
        if (m_timedSends[i].due <= m_now)
            due.push_back(i);
    }
    std::stable_sort(due.begin(), due.end(), [this](size_t a, size_t b) {
        return m_timedSends[a].due < m_timedSends[b].due;
    });
    QList<ProfileOutcome> sends;
    for (size_t i : due) {
        const ProfileTimedSend& send = d->timedSends[i];
        TimedSend& timing = m_timedSends[i];
        // The next period after now, keeping the phase it started with.
        const qint64 periods = (m_now - timing.due) / send.ms + 1;
        timing.due = periods > (std::numeric_limits<qint64>::max() - timing.due) / send.ms
                         ? std::numeric_limits<qint64>::max()
                         : timing.due + periods * send.ms;
        if (!send.guard.holdsIn(m_state) ||
            (send.guard.times > 0 && timing.times >= send.guard.times))
            continue;
        ++timing.times;
        QStringList notices;
        ProfileOutcome outcome = run(send.action, send.name, {}, notices);
        outcome.notices = notices;
        sends.append(outcome);
    }
    return sends;
}

QString ProfileSession::state() const
{
    return m_state < 0 ? QString() : d->states[m_state];
}

std::optional<ProfileValue> ProfileSession::property(QByteArrayView name) const
{
    const qsizetype index = d->propertyNames.indexOf(name);
    if (index < 0)
        return std::nullopt;
    return m_values[index];
}

bool ProfileSession::setProperty(QByteArrayView name, const ProfileValue& value)
{
    const qsizetype index = d->propertyNames.indexOf(name);
    if (index < 0 || m_values[index].kind() != value.kind())
        return false;
    m_values[index] = value;
    return true;
}

QList<QByteArray> ProfileSession::propertyNames() const
{
    return d->propertyNames;
}

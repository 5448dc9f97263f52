// Any file at all as a profile: its loading ends, each mistake is said where the file has a
// place; every reply, value and timed send of what it accepted formats against any message;
// a session answers whatever comes and each opening starts as the first did.
#include "profile.h"
#include "profilemodel.h"
#include "profilesession.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The messages a rule is tried with: fixed ones, and what the file holds between quotes, so
// that its own texts and patterns meet what they were written for.
QByteArrayList messagesFor(QByteArrayView file)
{
    QByteArrayList messages{"",
                            "*IDN?",
                            "VOLT 3.3",
                            QByteArray("\x01\x03\x00\x00\x00\x01", 6),
                            QByteArray(200, 'a') + 'b',
                            QByteArray("\x00\xFF\r\n\x06\x15S", 7)};
    for (char quote : {'"', '\''}) {
        const QByteArrayList pieces = file.toByteArray().split(quote);
        for (qsizetype i = 1; i < pieces.size() && messages.size() < 24; i += 2)
            messages.append(pieces[i].left(256));
    }
    return messages;
}

void check(const ProfileAction& action, const QList<QByteArray>& captures,
           const QList<ProfileValue>& values)
{
    QStringList notices;
    for (const ProfileAction::Reply& reply : action.replies) {
        if (reply.delayMs < 0)
            std::abort();
        reply.text.format(captures, values, notices);
    }
    for (const ProfileAction::Set& set : action.sets) {
        if (set.property < 0 || set.property >= values.size())
            std::abort();
        if (set.text)
            set.text->format(captures, values, notices);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView file(reinterpret_cast<const char*>(data), qsizetype(size));
    const Profile profile = Profile::fromText(file, QStringLiteral("fuzz.toml"));
    const ProfileData& loaded = profile.data();
    const qsizetype lines = file.count('\n') + file.count('\r') + 1;
    for (const ProfileMistake& mistake : profile.mistakes()) {
        if (mistake.line < 1 || mistake.line > lines || mistake.column < 1 ||
            mistake.problem.isEmpty() || mistake.taken.isEmpty())
            std::abort();
    }
    if (loaded.propertyNames.size() != loaded.initialValues.size())
        std::abort();

    const QByteArrayList messages = messagesFor(file);
    for (const ProfileRule& rule : loaded.rules) {
        if (rule.action.then >= loaded.states.size())
            std::abort();
        for (const QByteArray& message : messages) {
            // As a match would capture: the message, then a piece of it for each group.
            QList<QByteArray> captures{message};
            for (int i = 0; i < rule.match.captureCount(); ++i)
                captures.append(message.mid(i, 3));
            check(rule.action, captures, loaded.initialValues);
        }
    }
    for (const ProfileTimedSend& send : loaded.timedSends) {
        if (send.ms < 1)
            std::abort();
        check(send.action, {}, loaded.initialValues);
    }

    ProfileSession session(profile);
    QList<ProfileOutcome> first;
    for (const QByteArray& message : messages)
        first.append(session.take(message));
    for (qint64 ms : {qint64(0), qint64(1), qint64(999), qint64(100'000), qint64(1) << 62}) {
        session.advance(ms);
        if (session.msToNextSend() < -1)
            std::abort();
    }
    ProfileSession again(profile);
    const ProfileOutcome opening = again.take(messages.front());
    if (opening.rule != first.front().rule || opening.replies != first.front().replies)
        std::abort();
    return 0;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The answer byte a message gets. Link: what the port gives a message without a profile (ACK,
// or what the settings' [Answer] rules say); the rest as the profile says.
enum class ProfileAnswer { Link, Ack, Nak, None };

// One reply: its bytes, sent `delayMs` after the one before it (the first after the answer).
struct ProfileReply
{
    QByteArray bytes;
    int delayMs = 0;

    bool operator==(const ProfileReply& other) const
    {
        return bytes == other.bytes && delayMs == other.delayMs;
    }
};

// What a message gets from the profile, or what a timed send sends.
struct ProfileOutcome
{
    // The rule or timed send, by its name ("identify"; "rule 3" when it has none); empty
    // when no rule took the message.
    QString rule;
    // None for a timed send.
    ProfileAnswer answer = ProfileAnswer::Link;
    QList<ProfileReply> replies;
    // What the session has to say about this message, each said once a session: a regular
    // expression that gave up, a value that was no number.
    QStringList notices;

    bool taken() const { return !rule.isEmpty(); }
    // A reply counts for the countdown as a message's ACK does only when the rule answers
    // ACK (with Link, when the port's own answer is ACK).
    bool repliesCountForCountdown() const { return answer == ProfileAnswer::Ack; }
};

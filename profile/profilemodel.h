#pragma once

#include "messagematch.h"
#include "profileframe.h"
#include "profilemistake.h"
#include "profileoutcome.h"
#include "profilevalue.h"
#include "replytemplate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A profile as loaded: what the session runs. Read once, then only read.

// What a rule, a timed send or an unmatched message does.
struct ProfileAction
{
    struct Reply
    {
        ReplyTemplate text;
        int delayMs = 0;
    };
    struct Set
    {
        int property = 0;
        // A text formatted as a reply is, then read as the property's kind; or a constant.
        std::optional<ReplyTemplate> text;
        ProfileValue constant;
    };
    struct Add
    {
        int property = 0;
        ProfileValue amount;
    };

    QList<Reply> replies;
    ProfileAnswer answer = ProfileAnswer::Ack;
    QList<Set> sets;
    QList<Add> adds;
    // The state to move to; -1: stay.
    int then = -1;
};

// When a rule or a timed send holds.
struct ProfileGuard
{
    // Empty: in every state.
    QList<int> states;
    bool inEveryState = true;
    // Holds only its first `times` times; 0: always.
    qint64 times = 0;

    bool holdsIn(int state) const { return inEveryState || states.contains(state); }
};

struct ProfileRule
{
    QString name;
    MessageMatch match;
    ProfileGuard guard;
    ProfileAction action;
};

struct ProfileTimedSend
{
    QString name;
    qint64 ms = 0;
    ProfileGuard guard;
    ProfileAction action;
};

struct ProfileData
{
    QString path;
    QString name;
    ProfileFrame frame;
    // The first is where a session starts; none: the profile has no states.
    QStringList states;
    QList<QByteArray> propertyNames;
    QList<ProfileValue> initialValues;
    std::vector<ProfileRule> rules;
    std::vector<ProfileTimedSend> timedSends;
    ProfileAction unmatched{{}, ProfileAnswer::Link, {}, {}, -1};
    QList<ProfileMistake> mistakes;
};

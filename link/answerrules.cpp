/*
 * Picks each answer from the message's number and the rules alone, keeping no state; the delay is
 * only described here.
 */
#include "answerrules.h"

#include <QByteArrayList>

namespace {

bool due(int every, qint64 number)
{
    // Tested first, so that 0 (off) never divides.
    return every > 0 && number % every == 0;
}

} // namespace

AnswerRule::Answer AnswerRule::answerFor(const AnswerRules& rules, qint64 number)
{
    // With drop 5 and NAK 3, message 15 stops here.
    if (due(rules.dropEvery, number))
        return Answer::None;
    if (due(rules.nakEvery, number))
        return Answer::Nak;
    return Answer::Ack;
}

QByteArray AnswerRule::describe(const AnswerRules& rules)
{
    QByteArrayList on;
    if (rules.nakEvery > 0)
        on.append("NAK every " + QByteArray::number(rules.nakEvery));
    if (rules.dropEvery > 0)
        on.append("Drop every " + QByteArray::number(rules.dropEvery));
    if (rules.delayMs > 0)
        on.append("Delay " + QByteArray::number(rules.delayMs) + " ms");
    // Empty when no rule is on.
    return on.join(", ");
}

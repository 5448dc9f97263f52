#pragma once

#include "settingsfile.h"

#include <QByteArray>

namespace AnswerRule {

enum class Answer { Ack, Nak, None };

// What the `number`th message since the port opened gets (counted from 1). A message due
// both a NAK and no answer gets none.
Answer answerFor(const AnswerRules& rules, qint64 number);

// "NAK every 3, Drop every 5, Delay 250 ms": the rules that are on, as the settings name
// them.
QByteArray describe(const AnswerRules& rules);

} // namespace AnswerRule

#include "boundedregex.h"

#include <QtAlgorithms>

#include <algorithm>

namespace {

constexpr int FullStepsBits = 20;
// Messages shorter than this many bytes may take every step.
constexpr int ShortBits = BoundedRegex::BudgetBits - FullStepsBits;

} // namespace

int BoundedRegex::lengthClass(qsizetype length)
{
    const int bits = 64 - int(qCountLeadingZeroBits(quint64(std::max<qsizetype>(length, 0))));
    return std::clamp(bits - ShortBits, 0, int(std::tuple_size_v<decltype(m_byLength)>) - 1);
}

quint32 BoundedRegex::stepsFor(qsizetype length)
{
    // A message of class k is shorter than 2^(ShortBits + k) bytes.
    const int k = lengthClass(length);
    return k >= FullStepsBits ? 1u : MaxSteps >> k;
}

QString BoundedRegex::bounded(const QString& anchored, quint32 steps)
{
    // Verbs at the very start of a pattern; the profile's own pattern sits inside the group
    // after them, where PCRE2 refuses them, so it cannot raise the limits again.
    return QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)(*LIMIT_HEAP=%2)")
               .arg(steps)
               .arg(HeapKiB) +
           anchored;
}

std::optional<BoundedRegex> BoundedRegex::compile(QByteArrayView pattern, QString& problem)
{
    BoundedRegex regex(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    const QString full = bounded(regex.m_anchored, MaxSteps);
    QRegularExpression compiled(full);
    if (!compiled.isValid()) {
        // Where in the profile's own pattern, past the verbs and the group that anchors it.
        const qsizetype before =
            full.size() - regex.m_anchored.size() +
            QRegularExpression::anchoredPattern(QString()).lastIndexOf(QLatin1Char(')'));
        const qsizetype at =
            std::clamp<qsizetype>(compiled.patternErrorOffset() - before, 0, pattern.size());
        problem =
            QStringLiteral("%1 at offset %2 of the pattern").arg(compiled.errorString()).arg(at);
        return std::nullopt;
    }
    compiled.optimize();
    regex.m_captureCount = compiled.captureCount();
    regex.m_byLength[0] = compiled;
    return regex;
}

QHash<QByteArray, int> BoundedRegex::captureNames() const
{
    QHash<QByteArray, int> names;
    const QStringList groups = m_byLength[0]->namedCaptureGroups();
    for (int i = 1; i < groups.size(); ++i) {
        if (!groups[i].isEmpty())
            names.insert(groups[i].toLatin1(), i);
    }
    return names;
}

const QRegularExpression& BoundedRegex::forLength(qsizetype length)
{
    std::optional<QRegularExpression>& compiled = m_byLength[size_t(lengthClass(length))];
    if (!compiled) {
        compiled.emplace(bounded(m_anchored, stepsFor(length)));
        compiled->optimize();
    }
    return *compiled;
}

BoundedRegex::Result BoundedRegex::match(const QString& message, QList<QByteArray>& captures)
{
    // Latin-1 text is always valid UTF-16: no need for Qt to look it over first.
    const QRegularExpressionMatch found =
        forLength(message.size())
            .match(message, 0, QRegularExpression::NormalMatch,
                   QRegularExpression::DontCheckSubjectStringMatchOption);
    // Qt takes a match that stopped at a limit for no valid match at all.
    if (!found.isValid())
        return Result::GaveUp;
    if (!found.hasMatch())
        return Result::NoMatch;
    captures.clear();
    for (int i = 0; i <= m_captureCount; ++i)
        captures.append(found.captured(i).toLatin1());
    return Result::Match;
}

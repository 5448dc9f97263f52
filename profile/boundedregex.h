#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <optional>

// A regular expression over a whole message that gives up rather than run on. PCRE2 counts
// the steps of a match, but one step may scan the whole message (a lookahead in a loop), so
// a bound on steps alone lets a 10 MB message take hours: the steps a match may take shrink
// as the message grows, so that steps times bytes stays under one budget.
class BoundedRegex
{
public:
    enum class Result { Match, NoMatch, GaveUp };

    // Steps times bytes a match may cost, and the most steps any match may take.
    static constexpr quint32 MaxSteps = 1u << 20;
    static constexpr int BudgetBits = 26;
    // What the backtracking of PCRE2's interpreter may hold (without JIT), in KiB.
    static constexpr int HeapKiB = 64 * 1024;

    // The pattern's bytes are its characters, one each, as a message's are, so `\xE9` is
    // the byte 0xE9. Says why a pattern that does not compile does not, and where.
    static std::optional<BoundedRegex> compile(QByteArrayView pattern, QString& problem);

    // {0} for the message, then one for each group.
    int captureCount() const { return m_captureCount; }
    QHash<QByteArray, int> captureNames() const;

    // Matches the message, given as Latin-1 text; the captures' bytes, {0} first.
    Result match(const QString& message, QList<QByteArray>& captures);

    // The steps a match on a message of `length` bytes may take.
    static quint32 stepsFor(qsizetype length);

private:
    explicit BoundedRegex(QString anchored) : m_anchored(std::move(anchored)) {}
    static int lengthClass(qsizetype length);
    static QString bounded(const QString& anchored, quint32 steps);
    const QRegularExpression& forLength(qsizetype length);

    // The profile's pattern, made to match the whole message.
    QString m_anchored;
    int m_captureCount = 0;
    // Compiled for each class of message length when first needed.
    std::array<std::optional<QRegularExpression>, 64> m_byLength;
};

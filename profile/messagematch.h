#pragma once

#include "boundedregex.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A message as the link framed it, with its Latin-1 text made once, when a regular
// expression first needs it.
class FramedMessage
{
public:
    explicit FramedMessage(QByteArrayView bytes) : m_bytes(bytes) {}
    QByteArrayView bytes() const { return m_bytes; }
    const QString& text() const;

private:
    QByteArrayView m_bytes;
    mutable std::optional<QString> m_text;
};

// What a rule takes: a message that is exactly its text, that its regular expression matches
// whole, or whose bytes its hexadecimal pattern gives (`??` any byte).
class MessageMatch
{
public:
    enum class Kind { Text, Regex, Hex };
    using Result = BoundedRegex::Result;

    static MessageMatch text(QByteArray bytes);
    static std::optional<MessageMatch> regex(QByteArrayView pattern, QString& problem);
    static std::optional<MessageMatch> hex(QByteArrayView pattern, QString& problem);

    Kind kind() const { return m_kind; }
    // The captures a reply may name, {0} being the whole message: a regular expression's
    // groups, or a hexadecimal pattern's `??`, each one byte.
    int captureCount() const;
    QHash<QByteArray, int> captureNames() const;

    Result match(const FramedMessage& message, QList<QByteArray>& captures);

private:
    explicit MessageMatch(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QByteArray m_bytes;
    // For a hexadecimal pattern, which of m_bytes match any byte.
    QList<bool> m_wild;
    std::optional<BoundedRegex> m_regex;
};

#include "messagematch.h"

const QString& FramedMessage::text() const
{
    if (!m_text)
        m_text = QString::fromLatin1(m_bytes);
    return *m_text;
}

MessageMatch MessageMatch::text(QByteArray bytes)
{
    MessageMatch match(Kind::Text);
    match.m_bytes = std::move(bytes);
    return match;
}

std::optional<MessageMatch> MessageMatch::regex(QByteArrayView pattern, QString& problem)
{
    std::optional<BoundedRegex> regex = BoundedRegex::compile(pattern, problem);
    if (!regex)
        return std::nullopt;
    MessageMatch match(Kind::Regex);
    match.m_regex = std::move(regex);
    return match;
}

std::optional<MessageMatch> MessageMatch::hex(QByteArrayView pattern, QString& problem)
{
    MessageMatch match(Kind::Hex);
    QByteArray pair;
    for (const char c : pattern) {
        if (c == ' ' || c == '\t')
            continue;
        pair.append(c);
        if (pair.size() < 2)
            continue;
        bool ok = true;
        const bool wild = pair == "??";
        match.m_bytes.append(wild ? '\0' : char(pair.toUInt(&ok, 16)));
        match.m_wild.append(wild);
        if (!ok || pair.startsWith('+') || pair.startsWith('-')) {
            problem = QStringLiteral("\"%1\" is no byte (bytes are two hexadecimal digits, "
                                     "or ?? for any)")
                          .arg(QString::fromUtf8(pair));
            return std::nullopt;
        }
        pair.clear();
    }
    if (!pair.isEmpty()) {
        problem = QStringLiteral("an odd number of digits (bytes are two hexadecimal digits "
                                 "each, or ?? for any)");
        return std::nullopt;
    }
    return match;
}

int MessageMatch::captureCount() const
{
    if (m_regex)
        return m_regex->captureCount();
    return int(std::count(m_wild.begin(), m_wild.end(), true));
}

QHash<QByteArray, int> MessageMatch::captureNames() const
{
    return m_regex ? m_regex->captureNames() : QHash<QByteArray, int>();
}

MessageMatch::Result MessageMatch::match(const FramedMessage& message, QList<QByteArray>& captures)
{
    const QByteArrayView bytes = message.bytes();
    switch (m_kind) {
    case Kind::Regex:
        return m_regex->match(message.text(), captures);
    case Kind::Text:
        if (bytes != m_bytes)
            return Result::NoMatch;
        captures = {bytes.toByteArray()};
        return Result::Match;
    case Kind::Hex:
        if (bytes.size() != m_bytes.size())
            return Result::NoMatch;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!m_wild[i] && bytes[i] != m_bytes[i])
                return Result::NoMatch;
        }
        captures = {bytes.toByteArray()};
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (m_wild[i])
                captures.append(bytes.sliced(i, 1).toByteArray());
        }
        return Result::Match;
    }
    return Result::NoMatch;
}

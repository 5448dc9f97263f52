#include "tomlreader.h"

#include "escapes.h"

#include <QStringList>

#include <limits>

void TomlReader::say(const toml::source_region& where, const QString& problem, const QString& taken)
{
    m_mistakes.append({m_file, int(where.begin.line), int(where.begin.column), problem, taken});
}

void TomlReader::onlyKnownKeys(const toml::table& table,
                               std::initializer_list<std::string_view> known, const QString& where)
{
    for (auto&& [key, value] : table) {
        bool found = false;
        for (std::string_view name : known)
            found = found || key.str() == name;
        if (found)
            continue;
        QStringList names;
        for (std::string_view name : known)
            names.append(text(name));
        say(key.source(),
            QStringLiteral("unknown key \"%1\" in %2 (it takes %3)")
                .arg(text(key.str()), where, names.join(QStringLiteral(", "))),
            QStringLiteral("ignored"));
    }
}

QString TomlReader::typeName(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::table:
        return QStringLiteral("a table");
    case toml::node_type::array:
        return QStringLiteral("a list");
    case toml::node_type::string:
        return QStringLiteral("a string");
    case toml::node_type::integer:
        return QStringLiteral("a whole number");
    case toml::node_type::floating_point:
        return QStringLiteral("a number with a fraction");
    case toml::node_type::boolean:
        return QStringLiteral("true or false");
    default:
        return QStringLiteral("a date or time");
    }
}

std::optional<QByteArray> TomlReader::string(const toml::table& table, std::string_view key,
                                             const QString& taken)
{
    const toml::node* node = table.get(key);
    if (!node)
        return std::nullopt;
    if (const auto* value = node->as_string())
        return bytes(value->get());
    say(*node, QStringLiteral("%1 is %2, not a string").arg(text(key), typeName(*node)), taken);
    return std::nullopt;
}

std::optional<qint64> TomlReader::integer(const toml::table& table, std::string_view key,
                                          qint64 min, qint64 max, const QString& taken)
{
    const toml::node* node = table.get(key);
    if (!node)
        return std::nullopt;
    const auto* value = node->as_integer();
    if (value && value->get() >= min && value->get() <= max)
        return value->get();
    const QString range = max == std::numeric_limits<qint64>::max()
                              ? QStringLiteral("from %1 up").arg(min)
                              : QStringLiteral("from %1 to %2").arg(min).arg(max);
    say(*node,
        QStringLiteral("%1 must be a whole number %2, not %3")
            .arg(text(key), range, value ? QString::number(value->get()) : typeName(*node)),
        taken);
    return std::nullopt;
}

std::optional<bool> TomlReader::boolean(const toml::table& table, std::string_view key,
                                        const QString& taken)
{
    const toml::node* node = table.get(key);
    if (!node)
        return std::nullopt;
    if (const auto* value = node->as_boolean())
        return value->get();
    say(*node, QStringLiteral("%1 must be true or false, not %2").arg(text(key), typeName(*node)),
        taken);
    return std::nullopt;
}

const toml::table* TomlReader::table(const toml::table& parent, std::string_view key)
{
    const toml::node* node = parent.get(key);
    if (node && !node->is_table())
        say(*node, QStringLiteral("%1 is %2, not a table").arg(text(key), typeName(*node)),
            QStringLiteral("ignored"));
    return node ? node->as_table() : nullptr;
}

QByteArray TomlReader::decoded(const toml::node& node, QByteArrayView text)
{
    QStringList problems;
    const QByteArray bytes = Escapes::decoded(text, problems);
    for (const QString& problem : problems)
        say(node, problem, QStringLiteral("kept as written"));
    return bytes;
}

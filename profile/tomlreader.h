#pragma once

#include "profilemistake.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

// Reads the values of a profile's TOML tables, each of the type it must have, and says each
// mistake where it is in the file, with what is done instead.
class TomlReader
{
public:
    TomlReader(QString file, QList<ProfileMistake>& mistakes)
        : m_file(std::move(file)), m_mistakes(mistakes)
    {}

    void say(const toml::source_region& where, const QString& problem, const QString& taken);
    void say(const toml::node& node, const QString& problem, const QString& taken)
    {
        say(node.source(), problem, taken);
    }

    // Says each key of the table that is not one of `known`, in `where` ("[frame]").
    void onlyKnownKeys(const toml::table& table, std::initializer_list<std::string_view> known,
                       const QString& where);

    // The value of `key`, when the table has it and it has the type; one of another type is
    // said, and `taken` is what is done instead.
    std::optional<QByteArray> string(const toml::table& table, std::string_view key,
                                     const QString& taken);
    // A whole number from `min` to `max`.
    std::optional<qint64> integer(const toml::table& table, std::string_view key, qint64 min,
                                  qint64 max, const QString& taken);
    std::optional<bool> boolean(const toml::table& table, std::string_view key,
                                const QString& taken);
    // The table under `key`; a value that is no table is said, and ignored.
    const toml::table* table(const toml::table& parent, std::string_view key);
    // A text with its escapes decoded; each one that is none is said, and kept as written.
    QByteArray decoded(const toml::node& node, QByteArrayView text);

    // "a string", "a table", ...
    static QString typeName(const toml::node& node);
    static QString text(std::string_view bytes)
    {
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    static QByteArray bytes(std::string_view bytes)
    {
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }

private:
    QString m_file;
    QList<ProfileMistake>& m_mistakes;
};

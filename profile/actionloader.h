#pragma once

#include "profilemodel.h"
#include "tomlreader.h"

#include <QHash>

// What a rule, a timed send or [unmatched] does (its answer, replies, set, add and then), and
// when a rule or a timed send holds (states, times): read against the profile's states and
// properties, which are read before them.
class ActionLoader
{
public:
    ActionLoader(const ProfileData& data, TomlReader& reader) : m_data(data), m_reader(reader) {}

    // What a text may name: the match's captures ({0} to {captures}; -1: no message), the
    // properties.
    TemplateNames names(int captures, const QHash<QByteArray, int>& captureNames) const;
    // `answer`: what it answers when the table does not say.
    ProfileAction readAction(const toml::table& table, const TemplateNames& names,
                             ProfileAnswer answer);
    ProfileGuard readGuard(const toml::table& table);

private:
    std::optional<ReplyTemplate> readTemplate(const toml::node& node, const TemplateNames& names,
                                              const QString& taken);
    int state(const toml::node& node, const QString& taken);
    QList<ProfileAction::Reply> readReplies(const toml::node& node, const TemplateNames& names);
    int property(const toml::key& key);
    void readSets(const toml::table& sets, const TemplateNames& names, ProfileAction& action);
    void readAdds(const toml::table& adds, ProfileAction& action);

    const ProfileData& m_data;
    TomlReader& m_reader;
};

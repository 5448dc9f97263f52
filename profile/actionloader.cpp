#include "actionloader.h"

#include <limits>

namespace {

constexpr qint64 MaxMs = std::numeric_limits<int>::max();

const QString Ignored = QStringLiteral("ignored");

QString kindName(ProfileValue::Kind kind)
{
    return kind == ProfileValue::Kind::Text      ? QStringLiteral("text")
           : kind == ProfileValue::Kind::Integer ? QStringLiteral("whole numbers")
                                                 : QStringLiteral("numbers");
}

} // namespace

TemplateNames ActionLoader::names(int captures, const QHash<QByteArray, int>& captureNames) const
{
    TemplateNames names;
    names.captures = captures;
    names.captureNames = captureNames;
    names.properties = m_data.propertyNames;
    for (const ProfileValue& value : m_data.initialValues)
        names.propertyKinds.append(value.kind());
    return names;
}

std::optional<ReplyTemplate>
ActionLoader::readTemplate(const toml::node& node, const TemplateNames& names, const QString& taken)
{
    const auto* text = node.as_string();
    if (!text)
        return std::nullopt;
    QStringList problems;
    ReplyTemplate parsed = ReplyTemplate::parse(TomlReader::bytes(text->get()), names, problems);
    for (const QString& problem : problems)
        m_reader.say(node, problem, taken);
    return parsed;
}

int ActionLoader::state(const toml::node& node, const QString& taken)
{
    const auto* name = node.as_string();
    const QString state = name ? TomlReader::text(name->get()) : QString();
    const int index = int(m_data.states.indexOf(state));
    if (index >= 0)
        return index;
    if (!name)
        m_reader.say(
            node,
            QStringLiteral("a state is named by a string, not %1").arg(TomlReader::typeName(node)),
            taken);
    else if (m_data.states.isEmpty())
        m_reader.say(node,
                     QStringLiteral("no state \"%1\" (the profile names none in states = "
                                    "[...])")
                         .arg(state),
                     taken);
    else
        m_reader.say(node,
                     QStringLiteral("no state \"%1\" (there are %2)")
                         .arg(state, m_data.states.join(QStringLiteral(", "))),
                     taken);
    return -1;
}

ProfileGuard ActionLoader::readGuard(const toml::table& table)
{
    ProfileGuard guard;
    if (const toml::node* node = table.get("states")) {
        guard.inEveryState = false;
        const toml::array* list = node->as_array();
        const auto add = [&](const toml::node& item) {
            const int index = state(item, QStringLiteral("left out of the states it holds in"));
            if (index >= 0 && !guard.states.contains(index))
                guard.states.append(index);
        };
        if (list)
            for (const toml::node& item : *list)
                add(item);
        else
            add(*node);
    }
    guard.times = m_reader
                      .integer(table, "times", 1, std::numeric_limits<qint64>::max(),
                               QStringLiteral("it holds every time"))
                      .value_or(0);
    return guard;
}

QList<ProfileAction::Reply> ActionLoader::readReplies(const toml::node& node,
                                                      const TemplateNames& names)
{
    QList<ProfileAction::Reply> replies;
    const auto one = [&](const toml::node& item) {
        const QString taken = QStringLiteral("left in the reply as written");
        if (item.is_string()) {
            replies.append({*readTemplate(item, names, taken), 0});
            return;
        }
        const toml::table* table = item.as_table();
        const toml::node* text = table ? table->get("text") : nullptr;
        if (!text || !text->is_string()) {
            m_reader.say(item,
                         table ? QStringLiteral("a reply's table has no string text = "
                                                "\"...\"")
                               : QStringLiteral("a reply is a string or a table { text = "
                                                "\"...\", delay_ms = N }, not %1")
                                     .arg(TomlReader::typeName(item)),
                         QStringLiteral("the reply is left out"));
            return;
        }
        m_reader.onlyKnownKeys(*table, {"text", "delay_ms"}, QStringLiteral("a reply"));
        const qint64 delay =
            m_reader.integer(*table, "delay_ms", 0, MaxMs, QStringLiteral("sent at once"))
                .value_or(0);
        replies.append({*readTemplate(*text, names, taken), int(delay)});
    };
    if (const toml::array* list = node.as_array())
        for (const toml::node& item : *list)
            one(item);
    else
        one(node);
    return replies;
}

int ActionLoader::property(const toml::key& key)
{
    const int index = int(m_data.propertyNames.indexOf(TomlReader::bytes(key.str())));
    if (index < 0)
        m_reader.say(key.source(),
                     QStringLiteral("no property %1 (properties are given in [properties])")
                         .arg(TomlReader::text(key.str())),
                     Ignored);
    return index;
}

void ActionLoader::readSets(const toml::table& sets, const TemplateNames& names,
                            ProfileAction& action)
{
    for (auto&& [key, node] : sets) {
        const int index = property(key);
        if (index < 0)
            continue;
        const ProfileValue::Kind kind = m_data.initialValues[index].kind();
        ProfileAction::Set set{index, std::nullopt, {}};
        if (node.is_string()) {
            set.text = readTemplate(node, names, QStringLiteral("left in the value as written"));
        } else if (const auto* integer = node.as_integer();
                   integer && kind != ProfileValue::Kind::Text) {
            set.constant = kind == ProfileValue::Kind::Float
                               ? ProfileValue::real(double(integer->get()))
                               : ProfileValue::integer(integer->get());
        } else if (const auto* real = node.as_floating_point();
                   real && kind == ProfileValue::Kind::Float) {
            set.constant = ProfileValue::real(real->get());
        } else {
            m_reader.say(
                node,
                QStringLiteral("%1 holds %2; it cannot be set to %3")
                    .arg(TomlReader::text(key.str()), kindName(kind), TomlReader::typeName(node)),
                Ignored);
            continue;
        }
        action.sets.append(set);
    }
}

void ActionLoader::readAdds(const toml::table& adds, ProfileAction& action)
{
    for (auto&& [key, node] : adds) {
        const int index = property(key);
        if (index < 0)
            continue;
        const ProfileValue::Kind kind = m_data.initialValues[index].kind();
        const auto* integer = node.as_integer();
        const auto* real = node.as_floating_point();
        if (kind == ProfileValue::Kind::Text || (!integer && !real) ||
            (real && kind == ProfileValue::Kind::Integer)) {
            m_reader.say(
                node,
                QStringLiteral("%1 holds %2; %3 cannot be added to it")
                    .arg(TomlReader::text(key.str()), kindName(kind), TomlReader::typeName(node)),
                Ignored);
            continue;
        }
        action.adds.append({index, integer ? ProfileValue::integer(integer->get())
                                           : ProfileValue::real(real->get())});
    }
}

ProfileAction ActionLoader::readAction(const toml::table& table, const TemplateNames& names,
                                       ProfileAnswer answer)
{
    ProfileAction action;
    action.answer = answer;
    const QString defaultAnswer = answer == ProfileAnswer::Link
                                      ? QStringLiteral("the port's own answer")
                                      : QStringLiteral("ACK");
    if (auto given =
            m_reader.string(table, "answer", QStringLiteral("answered with ") + defaultAnswer)) {
        if (*given == "ack")
            action.answer = ProfileAnswer::Ack;
        else if (*given == "nak")
            action.answer = ProfileAnswer::Nak;
        else if (*given == "none")
            action.answer = ProfileAnswer::None;
        else
            m_reader.say(*table.get("answer"),
                         QStringLiteral("answer is \"%1\" (it is ack, nak or none)")
                             .arg(QString::fromUtf8(*given)),
                         QStringLiteral("answered with ") + defaultAnswer);
    }
    if (const toml::node* reply = table.get("reply"))
        action.replies = readReplies(*reply, names);
    if (const toml::table* sets = m_reader.table(table, "set"))
        ActionLoader::readSets(*sets, names, action);
    if (const toml::table* adds = m_reader.table(table, "add"))
        ActionLoader::readAdds(*adds, action);
    if (const toml::node* then = table.get("then"))
        action.then = state(*then, QStringLiteral("the state stays as it is"));
    return action;
}

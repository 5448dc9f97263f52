#include "profileloader.h"

#include "actionloader.h"
#include "frameloader.h"
#include "profilemodel.h"
#include "tomlreader.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 MaxMs = std::numeric_limits<int>::max();

const QString Ignored = QStringLiteral("ignored");

bool isName(std::string_view name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Reads the tables of a profile into its data, each mistake said as it is found.
class Loader
{
public:
    explicit Loader(ProfileData& data)
        : m_data(data), m_reader(data.path, data.mistakes), m_actions(data, m_reader)
    {}

    void read(const toml::table& root)
    {
        m_reader.onlyKnownKeys(
            root, {"name", "states", "properties", "frame", "unmatched", "rule", "every"},
            QStringLiteral("the profile"));
        if (auto name = m_reader.string(root, "name", Ignored))
            m_data.name = QString::fromUtf8(*name);
        readStates(root);
        if (const toml::table* properties = m_reader.table(root, "properties"))
            readProperties(*properties);
        if (const toml::table* frame = m_reader.table(root, "frame"))
            m_data.frame = FrameLoader::read(*frame, m_reader);
        if (const toml::table* unmatched = m_reader.table(root, "unmatched")) {
            m_reader.onlyKnownKeys(*unmatched, {"answer", "reply", "set", "add", "then"},
                                   QStringLiteral("[unmatched]"));
            m_data.unmatched =
                m_actions.readAction(*unmatched, m_actions.names(0, {}), ProfileAnswer::Link);
        }
        int number = 0;
        for (const toml::table* rule : tables(root, "rule")) {
            if (std::optional<ProfileRule> read = readRule(*rule, ++number))
                m_data.rules.push_back(std::move(*read));
        }
        number = 0;
        for (const toml::table* every : tables(root, "every")) {
            if (std::optional<ProfileTimedSend> read = readTimedSend(*every, ++number))
                m_data.timedSends.push_back(std::move(*read));
        }
    }

private:
    // [[rule]] and [[every]]: a list of tables.
    QList<const toml::table*> tables(const toml::table& root, std::string_view key)
    {
        QList<const toml::table*> found;
        const toml::node* node = root.get(key);
        const toml::array* list = node ? node->as_array() : nullptr;
        if (node && !list) {
            m_reader.say(*node,
                         QStringLiteral("%1 is %2; each is a table of its own, [[%1]]")
                             .arg(TomlReader::text(key), TomlReader::typeName(*node)),
                         Ignored);
        }
        if (!list)
            return found;
        for (const toml::node& item : *list) {
            if (const toml::table* table = item.as_table())
                found.append(table);
            else
                m_reader.say(item,
                             QStringLiteral("an item of %1 is %2, not a table")
                                 .arg(TomlReader::text(key), TomlReader::typeName(item)),
                             Ignored);
        }
        return found;
    }

    void readStates(const toml::table& root)
    {
        const toml::node* node = root.get("states");
        if (!node)
            return;
        const toml::array* list = node->as_array();
        if (!list) {
            m_reader.say(*node,
                         QStringLiteral("states is %1, not a list of names")
                             .arg(TomlReader::typeName(*node)),
                         QStringLiteral("the profile has no states"));
            return;
        }
        for (const toml::node& item : *list) {
            const auto* name = item.as_string();
            const QString state = name ? TomlReader::text(name->get()) : QString();
            if (state.isEmpty()) {
                m_reader.say(item, QStringLiteral("a state's name is a string, not empty"),
                             Ignored);
            } else if (m_data.states.contains(state)) {
                m_reader.say(item, QStringLiteral("the state \"%1\" again").arg(state), Ignored);
            } else {
                m_data.states.append(state);
            }
        }
    }

    void readProperties(const toml::table& properties)
    {
        for (auto&& [key, node] : properties) {
            const QString name = TomlReader::text(key.str());
            std::optional<ProfileValue> value;
            if (const auto* integer = node.as_integer())
                value = ProfileValue::integer(integer->get());
            else if (const auto* real = node.as_floating_point())
                value = ProfileValue::real(real->get());
            else if (const auto* text = node.as_string())
                value = ProfileValue::text(m_reader.decoded(node, TomlReader::bytes(text->get())));
            if (!isName(key.str())) {
                m_reader.say(key.source(),
                             QStringLiteral("\"%1\" is no property name (letters, digits and _, "
                                            "not first a digit)")
                                 .arg(name),
                             Ignored);
            } else if (Checksum::byName(TomlReader::bytes(key.str()))) {
                m_reader.say(key.source(), QStringLiteral("%1 is the name of a checksum").arg(name),
                             Ignored);
            } else if (!value) {
                m_reader.say(node,
                             QStringLiteral("the property %1 is %2; a property holds a number "
                                            "or a string")
                                 .arg(name, TomlReader::typeName(node)),
                             Ignored);
            } else {
                m_data.propertyNames.append(TomlReader::bytes(key.str()));
                m_data.initialValues.append(*value);
            }
        }
    }

    // A rule's or a timed send's name, which the link's events give: never empty, so that a
    // rule that took a message is never taken for none.
    QString nameOf(const toml::table& table, const QString& byPlace)
    {
        const QString taken = QStringLiteral("named %1, by its place").arg(byPlace);
        const std::optional<QByteArray> name = m_reader.string(table, "name", taken);
        if (name && name->isEmpty())
            m_reader.say(*table.get("name"), QStringLiteral("the name is empty"), taken);
        return name && !name->isEmpty() ? QString::fromUtf8(*name) : byPlace;
    }

    std::optional<ProfileRule> readRule(const toml::table& table, int number)
    {
        m_reader.onlyKnownKeys(table,
                               {"name", "text", "regex", "hex", "states", "times", "reply",
                                "answer", "set", "add", "then"},
                               QStringLiteral("a [[rule]]"));
        const QString name = nameOf(table, QStringLiteral("rule %1").arg(number));
        const QString leftOut = QStringLiteral("the rule is left out");
        int given = 0;
        for (std::string_view key : {"text", "regex", "hex"})
            given += table.contains(key);
        if (given != 1) {
            m_reader.say(table.source(),
                         given == 0 ? QStringLiteral("the rule \"%1\" has no text, regex or hex "
                                                     "to match")
                                          .arg(name)
                                    : QStringLiteral("the rule \"%1\" has more than one of text, "
                                                     "regex and hex")
                                          .arg(name),
                         leftOut);
            return std::nullopt;
        }
        std::optional<MessageMatch> match;
        if (auto text = m_reader.string(table, "text", leftOut)) {
            match = MessageMatch::text(m_reader.decoded(*table.get("text"), *text));
        } else {
            for (std::string_view key : {"regex", "hex"}) {
                auto pattern = m_reader.string(table, key, leftOut);
                QString problem;
                if (pattern)
                    match = key == "hex" ? MessageMatch::hex(*pattern, problem)
                                         : MessageMatch::regex(*pattern, problem);
                if (pattern && !match)
                    m_reader.say(*table.get(key),
                                 (key == "hex" ? QStringLiteral("hex does not read: ")
                                               : QStringLiteral("regex does not compile: ")) +
                                     problem,
                                 leftOut);
            }
        }
        ProfileGuard guard = m_actions.readGuard(table);
        ProfileAction action = m_actions.readAction(
            table,
            m_actions.names(match ? match->captureCount() : 0,
                            match ? match->captureNames() : QHash<QByteArray, int>()),
            ProfileAnswer::Ack);
        if (!match)
            return std::nullopt;
        return ProfileRule{name, std::move(*match), std::move(guard), std::move(action)};
    }

    std::optional<ProfileTimedSend> readTimedSend(const toml::table& table, int number)
    {
        m_reader.onlyKnownKeys(table,
                               {"name", "ms", "states", "times", "reply", "set", "add", "then"},
                               QStringLiteral("an [[every]]"));
        const QString name = nameOf(table, QStringLiteral("every %1").arg(number));
        const QString leftOut = QStringLiteral("the timed send is left out");
        const std::optional<qint64> ms = m_reader.integer(table, "ms", 1, MaxMs, leftOut);
        if (!table.contains("ms"))
            m_reader.say(
                table.source(),
                QStringLiteral("the timed send \"%1\" has no ms, how often it sends").arg(name),
                leftOut);
        ProfileGuard guard = m_actions.readGuard(table);
        ProfileAction action =
            m_actions.readAction(table, m_actions.names(-1, {}), ProfileAnswer::None);
        if (!ms)
            return std::nullopt;
        return ProfileTimedSend{name, *ms, std::move(guard), std::move(action)};
    }

    ProfileData& m_data;
    TomlReader m_reader;
    ActionLoader m_actions;
};

} // namespace

std::shared_ptr<ProfileData> ProfileLoader::read(QByteArrayView text, const QString& fileName)
{
    auto data = std::make_shared<ProfileData>();
    data->path = fileName;
    const toml::parse_result parsed =
        toml::parse(std::string_view(text.data(), size_t(text.size())), fileName.toStdString());
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        QString problem = QStringLiteral("not TOML: ") + TomlReader::text(error.description());
        // The escape a reply most wants is the one TOML's basic strings lack.
        if (problem.contains(QStringLiteral("\\x")))
            problem +=
                QStringLiteral(" (write a byte as '\\x03' in single quotes, or \"\\\\x03\")");
        TomlReader(fileName, data->mistakes)
            .say(error.source(), problem, QStringLiteral("the port works as without a profile"));
        return data;
    }
    Loader(*data).read(parsed.table());
    std::stable_sort(data->mistakes.begin(), data->mistakes.end(),
                     [](const ProfileMistake& a, const ProfileMistake& b) {
                         return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                     });
    return data;
}

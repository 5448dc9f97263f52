#include "settingscheck.h"

#include "profile.h"

#include "comports.h"
#include "initext.h"
#include "networkaddress.h"
#include "portselection.h"
#include "settingsfile.h"
#include "tinifile.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using ValueKind = SettingsFile::ValueKind;

QString latin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

// What a port or baud index stands for in the window.
QString meaning(ValueKind kind, int index)
{
    if (index < 0)
        return QStringLiteral("none chosen");
    if (kind == ValueKind::PortIndex)
        return index == 0 ? QStringLiteral("Not Configured") : ComPorts::name(index);
    return QString::number(ComPorts::Rates[size_t(index)]);
}

QString takenAs(ValueKind kind, int value)
{
    if (kind == ValueKind::AnswerRule)
        return QStringLiteral("taken as 0 (off)");
    return QStringLiteral("taken as %1 (%2)").arg(value).arg(meaning(kind, value));
}

// The value's mistake, if it has one: the problem, and what is taken instead.
std::optional<std::pair<QString, QString>> valueMistake(ValueKind kind, const QString& value)
{
    if (kind == ValueKind::DevicePath) {
        if (const QString problem = SettingsCheck::deviceProblem(value); !problem.isEmpty())
            return std::make_pair(problem, QStringLiteral("the port will not open"));
        return std::nullopt;
    }
    if (kind == ValueKind::FilePath)
        return std::nullopt;
    int number = 0;
    if (!TIniFile::parseInteger(value, number))
        return std::make_pair(QStringLiteral("not a whole number"),
                              kind == ValueKind::WindowPlace
                                  ? QStringLiteral("the traffic window takes its usual place")
                                  : takenAs(kind, 0));
    if (kind == ValueKind::AnswerRule || kind == ValueKind::WindowPlace)
        return std::nullopt;
    // The selection groups hold an index from -1 (nothing chosen) to their last item and
    // take anything past either end as that end.
    const int last =
        kind == ValueKind::PortIndex ? ComPorts::Count : int(ComPorts::Rates.size()) - 1;
    if (number >= -1 && number <= last)
        return std::nullopt;
    return std::make_pair(QStringLiteral("out of range (-1 for none chosen, 0 to %1)").arg(last),
                          takenAs(kind, std::clamp(number, -1, last)));
}

// A port index the file gives where this run was given the other port on the command line:
// the file's port gives way when it would take the given one's (PortSelection::keepRunPorts).
std::optional<std::pair<QString, QString>> runPortMistake(const SettingsFile::Key& key,
                                                          const QString& value)
{
    const int other = 3 - key.port;
    if (!SettingsFile::runPort(key.port).device.isEmpty() ||
        SettingsFile::runPort(other).device.isEmpty())
        return std::nullopt;
    // As the file is loaded: a value that is not a number is 0.
    int index = 0;
    TIniFile::parseInteger(value, index);
    PortSettings ports = SettingsFile::withRunPorts({});
    (key.port == 1 ? ports.port1 : ports.port2) = index;
    PortSelection::keepRunPorts(ports);
    const int taken = key.port == 1 ? ports.port1 : ports.port2;
    if (taken == index)
        return std::nullopt;
    const int given = key.port == 1 ? ports.port2 : ports.port1;
    return std::make_pair(QStringLiteral("Port %1 is on %2 for this run (--port%1)")
                              .arg(other)
                              .arg(ComPorts::name(given)),
                          takenAs(ValueKind::PortIndex, taken));
}

const SettingsFile::Key* knownSection(QByteArrayView name)
{
    for (const SettingsFile::Key& key : SettingsFile::keys()) {
        if (IniText::sameName(name, key.section.toLatin1()))
            return &key;
    }
    return nullptr;
}

const SettingsFile::Key* knownKey(const QString& section, QByteArrayView name)
{
    for (const SettingsFile::Key& key : SettingsFile::keys()) {
        if (key.section != section)
            continue;
        if (key.name.isEmpty() ? ComPorts::number(latin1(name).toUpper()) != 0
                               : IniText::sameName(name, key.name.toLatin1()))
            return &key;
    }
    return nullptr;
}

// "[Comport Setting], [Devices], ...", or the keys of one section.
QString offered(const QString& section = QString())
{
    QStringList names;
    for (const SettingsFile::Key& key : SettingsFile::keys()) {
        QString name;
        if (section.isEmpty())
            name = QLatin1Char('[') + key.section + QLatin1Char(']');
        else if (key.section == section)
            name = key.name.isEmpty() ? QStringLiteral("COM1 to COM%1").arg(ComPorts::Count)
                                      : key.name;
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

} // namespace

QString SettingsCheck::deviceProblem(const QString& path)
{
    QString problem;
    if (NetworkAddress::named(path) && !NetworkAddress::parse(path, problem))
        return problem;
    return QString();
}

QString SettingsMistake::text() const
{
    QString where = file;
    if (line > 0)
        where += QLatin1Char(':') + QString::number(line);
    if (line > 0 && column > 0)
        where += QLatin1Char(':') + QString::number(column);
    where += QStringLiteral(": ");
    if (!section.isEmpty())
        where += QLatin1Char('[') + section + QStringLiteral("] ");
    if (!key.isEmpty())
        where += key + QLatin1Char('=') + value + QStringLiteral(": ");
    return where + problem + QStringLiteral("; ") + taken;
}

bool SettingsMistake::operator==(const SettingsMistake& other) const
{
    return file == other.file && line == other.line && column == other.column &&
           section == other.section && key == other.key && value == other.value &&
           problem == other.problem && taken == other.taken;
}

QList<SettingsMistake> SettingsCheck::mistakes()
{
    const SettingsFile::Contents contents = SettingsFile::contents();
    QList<SettingsMistake> found;
    if (!contents.problem.isEmpty()) {
        found.append({contents.path,
                      0,
                      {},
                      {},
                      {},
                      contents.problem,
                      QStringLiteral("taken as an empty file"),
                      contents.unreadable});
        return found;
    }
    const auto add = [&](const IniText::Entry& entry, const QString& section, QString problem,
                         QString taken) {
        SettingsMistake mistake{contents.path,      entry.line,      section, {}, {},
                                std::move(problem), std::move(taken)};
        if (entry.kind == IniText::Entry::Kind::Key) {
            mistake.key = latin1(entry.name);
            mistake.value = latin1(entry.value);
        }
        found.append(mistake);
    };
    // Only the first section and the first key of a name are read: where each was.
    QHash<QString, int> sectionLines;
    QHash<QString, int> keyLines;
    // The section the lines are in, as the program names it; empty outside any it reads.
    QString section;
    bool inSection = false;
    bool repeated = false;
    for (const IniText::Entry& entry : IniText::entries(contents.bytes)) {
        switch (entry.kind) {
        case IniText::Entry::Kind::Section: {
            inSection = true;
            const SettingsFile::Key* known = knownSection(entry.name);
            section = known ? known->section : QString();
            const QString name = section.isEmpty() ? latin1(entry.name) : section;
            const int first = sectionLines.value(name.toLower());
            repeated = first > 0;
            if (!known) {
                add(entry, latin1(entry.name),
                    QStringLiteral("no such section (the file takes %1)").arg(offered()),
                    QStringLiteral("ignored"));
            } else if (repeated) {
                add(entry, section,
                    QStringLiteral("the section again (first on line %1)").arg(first),
                    QStringLiteral("ignored, with its keys"));
            }
            if (!repeated)
                sectionLines.insert(name.toLower(), entry.line);
            break;
        }
        case IniText::Entry::Kind::Key: {
            // Said once with the section.
            if ((inSection && section.isEmpty()) || repeated)
                break;
            if (!inSection) {
                add(entry, QString(), QStringLiteral("outside any section"),
                    QStringLiteral("ignored"));
                break;
            }
            const SettingsFile::Key* known = knownKey(section, entry.name);
            if (!known) {
                add(entry, section,
                    QStringLiteral("no such key in [%1] (it takes %2)")
                        .arg(section, offered(section)),
                    QStringLiteral("ignored"));
                break;
            }
            const QString id = section + QLatin1Char('/') +
                               (known->name.isEmpty() ? latin1(entry.name).toUpper() : known->name);
            if (const int first = keyLines.value(id)) {
                add(entry, section, QStringLiteral("the key again (first on line %1)").arg(first),
                    QStringLiteral("ignored"));
                break;
            }
            keyLines.insert(id, entry.line);
            // The reads take the value's first bytes only: say so, rather than let what is
            // left be blamed later.
            if (entry.valueSize > IniText::MaxValueLength) {
                add(entry, section,
                    QStringLiteral("%1 bytes, more than the %2 a value may hold")
                        .arg(entry.valueSize)
                        .arg(IniText::MaxValueLength),
                    QStringLiteral("taken as its first %1 bytes").arg(IniText::MaxValueLength));
                break;
            }
            auto mistake = valueMistake(known->kind, latin1(entry.value));
            if (!mistake && known->kind == ValueKind::PortIndex)
                mistake = runPortMistake(*known, latin1(entry.value));
            if (mistake)
                add(entry, section, mistake->first, mistake->second);
            break;
        }
        case IniText::Entry::Kind::Other:
            if ((inSection && section.isEmpty()) || repeated)
                break;
            SettingsMistake mistake{
                contents.path,
                entry.line,
                section,
                {},
                {},
                QStringLiteral("not a key=value line: %1").arg(latin1(entry.name)),
                QStringLiteral("ignored")};
            found.append(mistake);
            break;
        }
    }
    // Each port's profile is checked where it is read, as the settings are.
    for (const int port : {1, 2}) {
        const QString path = SettingsFile::profileFile(port);
        if (path.isEmpty())
            continue;
        for (const ProfileMistake& mistake : Profile::load(path).mistakes()) {
            SettingsMistake said;
            said.file = mistake.file;
            said.line = mistake.line;
            said.column = mistake.column;
            said.problem = mistake.problem;
            said.taken = mistake.taken;
            found.append(said);
        }
    }
    return found;
}

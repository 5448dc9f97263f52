/*
 * Loads and saves the program's settings in one INI file, opening a new TIniFile for each call, so
 * nothing is cached here and an edit shows on the next read. Only the port settings can come from
 * an older installation's file. Saving them writes the user's file, which portsReadPath() then
 * prefers from that point on.
 */
#include "settingsfile.h"

#include "configdir.h"
#include "tinifile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString kFileName = QStringLiteral("ferrin.ini");

const QString kPortsSection = QStringLiteral("Comport Setting");
const QString kPort1 = QStringLiteral("port1");
const QString kPort2 = QStringLiteral("port2");
const QString kBaud1 = QStringLiteral("Baud rate 1");
const QString kBaud2 = QStringLiteral("Baud rate 2");

const QString kDevicesSection = QStringLiteral("Devices");

const QString kEventLogSection = QStringLiteral("Event Log");
const QString kEventLogFile = QStringLiteral("File");

const QString kAnswerSection = QStringLiteral("Answer");

// The user's file; until it exists, one an older installation left in the Windows directory.
QString portsReadPath()
{
    const QString legacy = legacyConfigFilePath(kFileName);
    // The user's file wins as soon as it exists, even if it has no port section; the two are never
    // merged.
    if (legacy.isEmpty() || QFileInfo(configFilePath(kFileName)).isFile() ||
        !QFileInfo(legacy).isFile())
        return kFileName;
    return legacy;
}

} // namespace

QString SettingsFile::fileName()
{
    return kFileName;
}

QString SettingsFile::path()
{
    return configFilePath(kFileName);
}

bool SettingsFile::exists()
{
    // Resolves the name as TIniFile's constructor does, so the answer concerns the same file
    // loadPorts() would read.
    return QFileInfo(configFilePath(portsReadPath())).isFile();
}

PortSettings SettingsFile::loadPorts()
{
    const TIniFile ini(portsReadPath());
    // Settings the user has but we cannot read are not the same as none.
    ini.requireReadable();
    PortSettings settings;
    // 0 stands for a missing or malformed number: "12x" gives 0, while "$10" gives 16.
    settings.port1 = ini.ReadInteger(kPortsSection, kPort1, 0);
    settings.port2 = ini.ReadInteger(kPortsSection, kPort2, 0);
    settings.baud1 = ini.ReadInteger(kPortsSection, kBaud1, 0);
    settings.baud2 = ini.ReadInteger(kPortsSection, kBaud2, 0);
    return settings;
}

void SettingsFile::savePorts(const PortSettings& settings)
{
    TIniFile ini(kFileName);
    // Each write rereads and replaces the whole file, so a PlatformError partway leaves the
    // earlier values saved.
    ini.WriteInteger(kPortsSection, kPort1, settings.port1);
    ini.WriteInteger(kPortsSection, kPort2, settings.port2);
    ini.WriteInteger(kPortsSection, kBaud1, settings.baud1);
    ini.WriteInteger(kPortsSection, kBaud2, settings.baud2);
}

QString SettingsFile::devicePath(const QString& comName, const QString& fallback)
{
    const QString path = TIniFile(kFileName).ReadPath(kDevicesSection, comName, fallback);
    // An empty entry is no entry: every COM port has a device to try.
    return path.isEmpty() ? fallback : path;
}

QString SettingsFile::devicePathEntry(const QString& comName)
{
    // The multi-argument arg() substitutes in one pass, so a "%1" inside comName or the path stays
    // literal.
    return QStringLiteral("the [%1] entry %2= of %3").arg(kDevicesSection, comName, path());
}

QString SettingsFile::eventLogFile()
{
    return TIniFile(kFileName).ReadPath(kEventLogSection, kEventLogFile, QString());
}

AnswerRules SettingsFile::loadAnswerRules(int port)
{
    const TIniFile ini(kFileName);
    // "NAK every 1", "Delay 2": the rule's name, then the port's number.
    const auto read = [&](const QString& rule) {
        const QString key = rule + QLatin1Char(' ') + QString::number(port);
        // A negative entry counts as absent: "Delay 2=-5" yields 0.
        return std::max(0, ini.ReadInteger(kAnswerSection, key, 0));
    };
    AnswerRules rules;
    rules.nakEvery = read(QStringLiteral("NAK every"));
    rules.dropEvery = read(QStringLiteral("Drop every"));
    rules.delayMs = read(QStringLiteral("Delay"));
    return rules;
}

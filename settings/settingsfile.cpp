#include "settingsfile.h"

#include "configdir.h"
#include "files.h"
#include "tinifile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace {

const QString kFileName = QStringLiteral("ferrin.ini");

// The file given for this run (--config), as an absolute path; empty for the usual one.
QString g_chosenFile;

// Ports given for this run (--port1, --port2, ...).
SettingsFile::RunPort g_runPort1;
SettingsFile::RunPort g_runPort2;

bool anyRunPort()
{
    return !g_runPort1.device.isEmpty() || !g_runPort2.device.isEmpty() ||
           g_runPort1.rateIndex >= 0 || g_runPort2.rateIndex >= 0;
}

// The name the file is handed to TIniFile by: the bare name puts it in the configuration
// directory and is what its error texts say.
QString iniName()
{
    return g_chosenFile.isEmpty() ? kFileName : g_chosenFile;
}

const QString kPortsSection = QStringLiteral("Comport Setting");
const QString kPort1 = QStringLiteral("port1");
const QString kPort2 = QStringLiteral("port2");
const QString kBaud1 = QStringLiteral("Baud rate 1");
const QString kBaud2 = QStringLiteral("Baud rate 2");

const QString kDevicesSection = QStringLiteral("Devices");

const QString kEventLogSection = QStringLiteral("Event Log");
const QString kEventLogFile = QStringLiteral("File");

const QString kProfileSection = QStringLiteral("Profile");

const QString kRecordSection = QStringLiteral("Record");
const QString kRecordFile = QStringLiteral("File");

const QString kTrafficWindowSection = QStringLiteral("Traffic Window");
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

const QString kAnswerSection = QStringLiteral("Answer");
const QString kNakEvery = QStringLiteral("NAK every");
const QString kDropEvery = QStringLiteral("Drop every");
const QString kDelay = QStringLiteral("Delay");

// "NAK every 1", "Delay 2": the rule's name, then the port's number.
QString answerKey(const QString& rule, int port)
{
    return rule + QLatin1Char(' ') + QString::number(port);
}

// The user's file; until it exists, one an older installation left in the Windows directory.
QString portsReadPath()
{
    if (!g_chosenFile.isEmpty())
        return g_chosenFile;
    const QString legacy = legacyConfigFilePath(kFileName);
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

void SettingsFile::useFile(const QString& path)
{
    g_chosenFile = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString SettingsFile::path()
{
    return configFilePath(iniName());
}

bool SettingsFile::exists()
{
    return anyRunPort() || QFileInfo(configFilePath(portsReadPath())).isFile();
}

void SettingsFile::useRunPorts(const RunPort& port1, const RunPort& port2)
{
    g_runPort1 = port1;
    g_runPort2 = port2;
}

const SettingsFile::RunPort& SettingsFile::runPort(int port)
{
    return port == 1 ? g_runPort1 : g_runPort2;
}

PortSettings SettingsFile::loadPorts()
{
    const TIniFile ini(portsReadPath());
    // Settings the user has but we cannot read are not the same as none.
    ini.requireReadable();
    PortSettings settings;
    settings.port1 = ini.ReadInteger(kPortsSection, kPort1, 0);
    settings.port2 = ini.ReadInteger(kPortsSection, kPort2, 0);
    settings.baud1 = ini.ReadInteger(kPortsSection, kBaud1, 0);
    settings.baud2 = ini.ReadInteger(kPortsSection, kBaud2, 0);
    return withRunPorts(settings);
}

PortSettings SettingsFile::withRunPorts(PortSettings settings)
{
    // What this run was given goes over what the file says.
    if (!g_runPort1.device.isEmpty())
        settings.port1 = 1;
    if (!g_runPort2.device.isEmpty())
        settings.port2 = 2;
    if (g_runPort1.rateIndex >= 0)
        settings.baud1 = g_runPort1.rateIndex;
    if (g_runPort2.rateIndex >= 0)
        settings.baud2 = g_runPort2.rateIndex;
    return settings;
}

void SettingsFile::savePorts(const PortSettings& settings)
{
    TIniFile ini(iniName());
    ini.WriteInteger(kPortsSection, kPort1, settings.port1);
    ini.WriteInteger(kPortsSection, kPort2, settings.port2);
    ini.WriteInteger(kPortsSection, kBaud1, settings.baud1);
    ini.WriteInteger(kPortsSection, kBaud2, settings.baud2);
}

QString SettingsFile::devicePath(const QString& comName)
{
    if (comName == QLatin1String("COM1") && !g_runPort1.device.isEmpty())
        return g_runPort1.device;
    if (comName == QLatin1String("COM2") && !g_runPort2.device.isEmpty())
        return g_runPort2.device;
    return TIniFile(iniName()).ReadPath(kDevicesSection, comName, QString());
}

QString SettingsFile::devicePathEntry(const QString& comName)
{
    if (comName == QLatin1String("COM1") && !g_runPort1.device.isEmpty())
        return QStringLiteral("the option --port1");
    if (comName == QLatin1String("COM2") && !g_runPort2.device.isEmpty())
        return QStringLiteral("the option --port2");
    return QStringLiteral("the [%1] entry %2= of %3").arg(kDevicesSection, comName, path());
}

namespace {

// A file the settings name: a relative path is taken from the folder of a file given with
// useFile(), so two runs side by side keep apart; the usual file puts a bare name beside
// itself and leaves a relative path as it is.
QString namedFile(const QString& file)
{
    if (file.isEmpty() || QDir::isAbsolutePath(file))
        return file;
    if (!g_chosenFile.isEmpty())
        return QFileInfo(g_chosenFile).dir().filePath(file);
    return configFilePath(file);
}

QString profileKey(int port)
{
    return QStringLiteral("Port %1").arg(port);
}

} // namespace

QString SettingsFile::eventLogFile()
{
    return namedFile(TIniFile(iniName()).ReadPath(kEventLogSection, kEventLogFile, QString()));
}

QString SettingsFile::recordFile()
{
    return namedFile(TIniFile(iniName()).ReadPath(kRecordSection, kRecordFile, QString()));
}

SettingsFile::WindowPlace SettingsFile::loadTrafficWindow()
{
    const TIniFile ini(iniName());
    WindowPlace place;
    place.width = ini.ReadInteger(kTrafficWindowSection, kWidth, 0);
    place.height = ini.ReadInteger(kTrafficWindowSection, kHeight, 0);
    place.left = ini.ReadInteger(kTrafficWindowSection, kLeft, 0);
    place.top = ini.ReadInteger(kTrafficWindowSection, kTop, 0);
    place.known = place.width > 0 && place.height > 0;
    return place;
}

void SettingsFile::saveTrafficWindow(const WindowPlace& place)
{
    TIniFile ini(iniName());
    ini.WriteInteger(kTrafficWindowSection, kLeft, place.left);
    ini.WriteInteger(kTrafficWindowSection, kTop, place.top);
    ini.WriteInteger(kTrafficWindowSection, kWidth, place.width);
    ini.WriteInteger(kTrafficWindowSection, kHeight, place.height);
}

QString SettingsFile::profileFile(int port)
{
    // Given for the run, it wins over the file; taken from the working directory as given.
    if (const QString& given = runPort(port).profile; !given.isEmpty())
        return given;
    return namedFile(TIniFile(iniName()).ReadPath(kProfileSection, profileKey(port), QString()));
}

AnswerRules SettingsFile::loadAnswerRules(int port)
{
    const TIniFile ini(iniName());
    const auto read = [&](const QString& rule) {
        return std::max(0, ini.ReadInteger(kAnswerSection, answerKey(rule, port), 0));
    };
    AnswerRules rules;
    rules.nakEvery = read(kNakEvery);
    rules.dropEvery = read(kDropEvery);
    rules.delayMs = read(kDelay);
    return rules;
}

const std::vector<SettingsFile::Key>& SettingsFile::keys()
{
    static const std::vector<Key> all = [] {
        std::vector<Key> keys{{kPortsSection, kPort1, ValueKind::PortIndex, 1},
                              {kPortsSection, kPort2, ValueKind::PortIndex, 2},
                              {kPortsSection, kBaud1, ValueKind::BaudIndex},
                              {kPortsSection, kBaud2, ValueKind::BaudIndex},
                              {kDevicesSection, QString(), ValueKind::DevicePath},
                              {kEventLogSection, kEventLogFile, ValueKind::FilePath},
                              {kProfileSection, profileKey(1), ValueKind::FilePath},
                              {kProfileSection, profileKey(2), ValueKind::FilePath},
                              {kRecordSection, kRecordFile, ValueKind::FilePath}};
        for (const QString& key : {kLeft, kTop, kWidth, kHeight})
            keys.push_back({kTrafficWindowSection, key, ValueKind::WindowPlace});
        for (const QString& rule : {kNakEvery, kDropEvery, kDelay}) {
            for (const int port : {1, 2})
                keys.push_back({kAnswerSection, answerKey(rule, port), ValueKind::AnswerRule});
        }
        return keys;
    }();
    return all;
}

SettingsFile::Contents SettingsFile::contents()
{
    Contents contents;
    contents.path = configFilePath(portsReadPath());
    contents.chosen = !g_chosenFile.isEmpty();
    if (!Files::readRegularFile(contents.path, contents.bytes, contents.problem)) {
        // Start-up loads the ports only from a file that is there (or for ports given).
        contents.unreadable = exists();
        return contents;
    }
    // Nothing read: nothing there, or something that is not a file.
    if (contents.bytes.isEmpty()) {
        const QFileInfo info(contents.path);
        if (info.isDir())
            contents.problem = Files::reason(EISDIR);
        else if (info.exists() && !info.isFile())
            contents.problem = QStringLiteral("Not a regular file");
        // A link to nothing is a mistake even where a missing file is a first run.
        else if (!info.exists() && (contents.chosen || info.isSymLink()))
            contents.problem = Files::reason(ENOENT);
    }
    return contents;
}

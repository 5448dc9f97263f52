#include "settings.h"

#include "configdir.h"
#include "tinifile.h"

#include <QFileInfo>

namespace {
const QString kFileName = QStringLiteral("ferrin.ini");
const QString kSection = QStringLiteral("Comport Setting");
const QString kPort1 = QStringLiteral("port1");
const QString kPort2 = QStringLiteral("port2");
const QString kBaud1 = QStringLiteral("Baud rate 1");
const QString kBaud2 = QStringLiteral("Baud rate 2");
} // namespace

namespace {
// The user's file; until it exists, one an older installation left in the Windows directory.
QString readPath()
{
    const QString legacy = legacyConfigFilePath(kFileName);
    if (legacy.isEmpty() || QFileInfo(configFilePath(kFileName)).isFile() ||
        !QFileInfo(legacy).isFile())
        return kFileName;
    return legacy;
}
} // namespace

PortSettings Settings::load()
{
    const TIniFile ini(readPath());
    PortSettings settings;
    settings.port1 = ini.ReadInteger(kSection, kPort1, 0);
    settings.port2 = ini.ReadInteger(kSection, kPort2, 0);
    settings.baud1 = ini.ReadInteger(kSection, kBaud1, 0);
    settings.baud2 = ini.ReadInteger(kSection, kBaud2, 0);
    return settings;
}

void Settings::save(const PortSettings& settings)
{
    TIniFile ini(kFileName);
    ini.WriteInteger(kSection, kPort1, settings.port1);
    ini.WriteInteger(kSection, kPort2, settings.port2);
    ini.WriteInteger(kSection, kBaud1, settings.baud1);
    ini.WriteInteger(kSection, kBaud2, settings.baud2);
}

bool Settings::fileExists()
{
    return QFileInfo(configFilePath(readPath())).isFile();
}

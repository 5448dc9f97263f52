/*
 * Redirects the variable that names the configuration directory to a temporary one for the
 * object's lifetime, and supplies the helpers that write, read and compose the settings file
 * there, so it has to exist before the settings are read.
 */
#include "tempconfig.h"

#include "devicemap.h"
#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>

namespace {
// The variable that names the configuration directory.
#ifdef Q_OS_WIN
constexpr char kConfigVariable[] = "APPDATA";
#else
constexpr char kConfigVariable[] = "XDG_CONFIG_HOME";
#endif
} // namespace

TempConfig::TempConfig()
    : m_previous(qgetenv(kConfigVariable)),
      m_hadPrevious(qEnvironmentVariableIsSet(kConfigVariable))
{
    qputenv(kConfigVariable, m_dir.path().toLocal8Bit());
    // As the program does: COM ports are what this file's [Devices] section says.
    DeviceMap::setMap({SettingsFile::devicePath, SettingsFile::devicePathEntry});
}

TempConfig::~TempConfig()
{
    // An unset variable and an empty one both give an empty array, so the flag tells which of the
    // two to bring back.
    if (m_hadPrevious)
        qputenv(kConfigVariable, m_previous);
    else
        qunsetenv(kConfigVariable);
}

QString TempConfig::iniPath() const
{
    return m_dir.filePath(SettingsFile::fileName());
}

void TempConfig::writeIni(const QByteArray& text) const
{
    QFile file(iniPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QByteArray TempConfig::readIni() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TempConfig::devices(const QStringList& paths)
{
    QByteArray section = "[Devices]\n";
    // Ports count from 1: paths a and b give COM1=a and COM2=b.
    for (int i = 0; i < paths.size(); ++i)
        section += "COM" + QByteArray::number(i + 1) + "=" + QFile::encodeName(paths.at(i)) + "\n";
    return section;
}

#include "configdir.h"

#include <QDir>

QString configDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString configFilePath(const QString& fileName)
{
    if (fileName.contains(u'/'))
        return fileName;
    return configDirectory() + u'/' + fileName;
}

QString legacyConfigFilePath(const QString&)
{
    return QString();
}

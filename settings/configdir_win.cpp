#include "configdir.h"

#include <QDir>

#include <windows.h>

QString configDirectory()
{
    // The user's own settings folder: the Windows directory is not writable without
    // administrator rights.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir::fromNativeSeparators(QDir::cleanPath(appData));
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
}

QString configFilePath(const QString& fileName)
{
    if (fileName.contains(u'/') || fileName.contains(u'\\'))
        return fileName;
    return configDirectory() + u'/' + fileName;
}

QString legacyConfigFilePath(const QString& fileName)
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(folder, int(length))) + u'/' +
           fileName;
}

#pragma once

#include <QString>

// Where the settings file lives: $XDG_CONFIG_HOME, or ~/.config when that is unset; on
// Windows %APPDATA%.
QString configDirectory();

// A bare file name is placed in the configuration directory; a path is used as given.
QString configFilePath(const QString& fileName);

// Where an older installation kept the file (the Windows directory); empty where there is
// no such place.
QString legacyConfigFilePath(const QString& fileName);

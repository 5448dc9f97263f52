#pragma once

#include <QString>

// Where the settings file lives: $XDG_CONFIG_HOME, or ~/.config when that is unset.
QString configDirectory();

// A bare file name is placed in the configuration directory; a path is used as given.
QString configFilePath(const QString& fileName);

#pragma once

#include <QStringList>

// Qt's own command-line options (-platform, -style, -geometry, ...), which every Qt
// program takes and QApplication consumes itself.
namespace QtOptions {

// The arguments without Qt's options and their values, so that the program's own parser
// sees only its own. Both -name and --name forms count, and -name=value where Qt takes it.
QStringList withoutQtOptions(const QStringList& arguments);

// Whether the arguments choose the platform plugin (-platform offscreen, say).
bool choosesPlatform(const QStringList& arguments);

} // namespace QtOptions

#pragma once

#include <QStringList>

// Qt's own command-line options (-platform, -style, -geometry, ...), which every Qt
// program takes and QApplication consumes itself.
namespace QtOptions {

// The arguments without Qt's options and their values, so that the program's own parser
// sees only its own. Both -name and --name forms count, and -name=value where Qt takes it.
QStringList withoutQtOptions(const QStringList& arguments);

// The first of Qt's options among the arguments ("-style"); empty when there is none.
QString firstQtOption(const QStringList& arguments);

// Whether the arguments choose the platform plugin (-platform offscreen, say).
bool choosesPlatform(const QStringList& arguments);

// The Qt option that takes a value but is the last argument ("-platform"); empty when none.
QString missingValue(const QStringList& arguments);

// The platform plugin asked for, by -platform or QT_QPA_PLATFORM, without its parameters
// ("offscreen" for "offscreen:fontengine=freetype"); empty when none is.
QString chosenPlatform(const QStringList& arguments);

// The platform plugins in Qt's own folder, by the names they answer to. Empty when Qt may
// look elsewhere too (a plugin path of the user's, plugins beside `program`): then any name
// may be right.
QStringList platformPlugins(const QString& program);

} // namespace QtOptions

#include "qtoptions.h"

#include <QStringView>

namespace {

// Those of QGuiApplication and QApplication, and those the X11 platform takes from the
// command line. Checked against Qt 6.4: each is removed from QApplication::arguments()
// or taken by the xcb plugin.
const char* const kWithValue[] = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "qwindowtitle",
    "qwindowicon",     "style",
    "stylesheet",      "session",
    "qmljsdebugger",   "geometry",
    "title",           "icon",
    "display",         "name",
    "visual",
};
const char* const kWithEqualsValue[] = {"style", "stylesheet", "qmljsdebugger"};
const char* const kFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};

// "platform" for "-platform" or "--platform"; empty for anything else.
QStringView optionName(const QString& argument)
{
    QStringView name(argument);
    if (name.startsWith(u"--"))
        name = name.mid(2);
    else if (name.startsWith(u'-'))
        name = name.mid(1);
    else
        return {};
    return name;
}

template <size_t N> bool among(QStringView name, const char* const (&names)[N])
{
    for (const char* known : names) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

bool takenWithEquals(QStringView name)
{
    const qsizetype equals = name.indexOf(u'=');
    return equals > 0 && among(name.first(equals), kWithEqualsValue);
}

} // namespace

QStringList QtOptions::withoutQtOptions(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The program's name, and everything from "--" on, are never Qt's.
        if (arguments.at(i) == u"--") {
            kept.append(arguments.mid(i));
            break;
        }
        const QStringView name = optionName(arguments.at(i));
        if (i == 0 || name.isEmpty()) {
            kept.append(arguments.at(i));
        } else if (among(name, kWithValue) && i + 1 < arguments.size()) {
            ++i;
        } else if (!among(name, kFlags) && !takenWithEquals(name)) {
            kept.append(arguments.at(i));
        }
    }
    return kept;
}

bool QtOptions::choosesPlatform(const QStringList& arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (optionName(arguments.at(i)) == u"platform")
            return true;
    }
    return false;
}

#include "qtoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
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

// The value of the last -platform before "--"; a null string when there is none.
QString platformArgument(const QStringList& arguments)
{
    QString platform;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"--")
            break;
        if (optionName(arguments.at(i)) == u"platform")
            platform = arguments.at(i + 1);
    }
    return platform;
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

QString QtOptions::firstQtOption(const QStringList& arguments)
{
    // What withoutQtOptions keeps is the arguments in order, less Qt's.
    const QStringList kept = withoutQtOptions(arguments);
    for (qsizetype i = 0, k = 0; i < arguments.size(); ++i, ++k) {
        if (k >= kept.size() || arguments.at(i) != kept.at(k))
            return arguments.at(i);
    }
    return {};
}

bool QtOptions::choosesPlatform(const QStringList& arguments)
{
    return !platformArgument(arguments).isNull();
}

QString QtOptions::missingValue(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"--")
            break;
        if (i + 1 == arguments.size() && among(optionName(arguments.at(i)), kWithValue))
            return arguments.at(i);
    }
    return QString();
}

QString QtOptions::chosenPlatform(const QStringList& arguments)
{
    // The command line wins over the environment, as in Qt.
    QString platform = platformArgument(arguments);
    if (platform.isNull())
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform.section(u':', 0, 0).trimmed();
}

QStringList QtOptions::platformPlugins(const QString& program)
{
    // Qt looks in more places than its own folder: a path of the user's, and beside the
    // program where a program is deployed with its plugins. Those are not told apart here.
    if (qEnvironmentVariableIsSet("QT_PLUGIN_PATH") ||
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH") ||
        QFileInfo::exists(QFileInfo(program).absolutePath() + QStringLiteral("/platforms")))
        return {};
    QStringList names;
    const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    for (const QString& file : folder.entryList(QDir::Files)) {
        // The plugin's names are in its metadata, read without loading it.
        const QJsonObject metaData = QPluginLoader(folder.filePath(file)).metaData();
        for (const QJsonValue key : metaData.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray())
            names.append(key.toString());
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

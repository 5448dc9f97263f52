#include "program.h"

#include "displaycheck.h"
#include "errorboxes.h"
#include "errordisplay.h"
#include "guard.h"
#include "settingsfile.h"
#include "stopsignals.h"
#include "tform1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// The text is what was asked for: a caller that did not get it (a full disk, a closed
// pipe) must not be told all went well.
int printAnswer(const QString& text)
{
    print(stdout, text);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    const int error = errno;
    print(stderr, QStringLiteral("ferrin: cannot write to standard output: %1\n")
                      .arg(qt_error_string(error)));
    return 1;
}

// Read before anything needs a display, so --help and --version work anywhere. Gives the
// exit status when the options mean the window is not wanted.
std::optional<int> handleOptions(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays one end of a QEL serial link on up to two ports: logs each message, answers "
            "it with ACK and polls when the line is quiet.\n"
            "Settings: %1 in $XDG_CONFIG_HOME (~/.config when unset).\n"
            "Exit status: 0 when the window is closed or on SIGTERM, SIGINT or SIGHUP; 1 when this "
            "help or the version could not be written; 2 for a "
            "bad option or no display.")
            .arg(SettingsFile::fileName()));
    // Our own help and version options: Qt's add --help-all for options that this program,
    // reading them before Qt starts, does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({help, version});
    const bool parsed = parser.parse(arguments);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("ferrin"))).fileName();
    // Without an application object Qt does not know the program's name yet.
    const QString usage = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    if (parsed && parser.positionalArguments().isEmpty()) {
        if (parser.isSet(help))
            return printAnswer(usage);
        if (parser.isSet(version))
            return printAnswer(QStringLiteral("ferrin " FERRIN_VERSION "\n"));
        return std::nullopt;
    }
    const QString problem =
        parsed
            ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())
            : parser.errorText();
    print(stderr, QStringLiteral("%1: %2\n%3").arg(program, problem, usage));
    return 2;
}

} // namespace

int runProgram(int argc, char* argv[])
{
    if (const std::optional<int> status = handleOptions(argc, argv))
        return *status;
    if (!displayAvailable()) {
        std::fprintf(stderr, "ferrin: no display to show the window on (DISPLAY is not set "
                             "or not reachable)\n");
        return 2;
    }
    // Qt's own event loop costs a fraction of glib's for each serial event, and nothing in
    // this program needs glib's. Must be decided before the application exists.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rovorav"));
    // The window and every error box carry it.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.bmp")));
    ErrorDisplay::instance().setDefaultOutput(ErrorBoxes::output());
    // A stop request waits in the event loop until start-up is done, then ends it; the
    // window's destruction closes the ports and the log file.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app,
                     [] { QCoreApplication::quit(); });

    TForm1 form;
    // An error while the window is being set up is reported; the window opens all the same.
    guarded([&] { form.FormCreate(&form); });
    form.show();
    // Boxes wait until now, so that none holds up the start-up.
    ErrorDisplay::instance().startShowing();
    return app.exec();
}

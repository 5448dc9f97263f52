#include "program.h"

#include "alarmloop.h"
#include "comports.h"
#include "consolerun.h"
#include "displaycheck.h"
#include "errorboxes.h"
#include "errordisplay.h"
#include "form1layout.h"
#include "guard.h"
#include "profile.h"
#include "qtoptions.h"
#include "runoptions.h"
#include "runsetup.h"
#include "settingscheck.h"
#include "settingsfile.h"
#include "stopsignals.h"
#include "tform1.h"
#include "trafficrun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QFont>
#include <QIcon>

#include <algorithm>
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

// A lint step for a profile, without a display or a port: what it makes of the file on
// standard output, each mistake on standard error.
int checkProfileFile(const QString& path)
{
    const Profile profile = Profile::load(path);
    for (const ProfileMistake& mistake : profile.mistakes())
        ErrorDisplay::writeToStandardError(QStringLiteral("ferrin: ") + mistake.text());
    if (!profile.mistakes().isEmpty())
        return 3;
    const auto count = [](int n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    return printAnswer(QStringLiteral("%1: %2, %3; %4\n")
                           .arg(path, count(profile.ruleCount(), "rule", "rules"),
                                count(profile.timedSendCount(), "timed send", "timed sends"),
                                profile.frame().describe()));
}

// Read before anything needs a display, so --help and --version work anywhere. Gives the
// exit status when the options mean the window is not wanted.
std::optional<int> handleOptions(int argc, char* argv[], RunOptions& options)
{
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    // Qt's own options are QApplication's to take, later.
    const QStringList arguments = QtOptions::withoutQtOptions(given);
    options.platformChosen = QtOptions::choosesPlatform(given);
    options.platform = QtOptions::chosenPlatform(given);

    QCommandLineParser parser;
    // Lines within 80 columns, as a terminal shows them.
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays one end of a QEL serial link on up to two ports: logs each message,\n"
            "answers it with ACK and polls when the line is quiet.\n"
            "\n"
            "Settings: %1 in $XDG_CONFIG_HOME (~/.config when unset), or the file\n"
            "given with --config, whose folder a relative [Event Log] File= is taken from.\n"
            "Events: with --events, one JSON object per line for every event of both\n"
            "ports (fields in the manual page, ferrin(1)).\n"
            "Control: with --control PATH, a test drives the link through a local socket\n"
            "(a named pipe on Windows) of this user's: JSON requests, one a line, each\n"
            "answered once (send, unplug, plug, answer, profile, countdown, state, wait,\n"
            "subscribe, restart, shutdown, quit; docs/control.md, ferrin(1)).\n"
            "Ports: --port1 and --port2 give a port its device for this run (COM1 and\n"
            "COM2), --rate1 and --rate2 its rate; the file gives the rest, and is not\n"
            "written by them. A device may be a serial server's port on the network:\n"
            "rfc2217://HOST:PORT (RFC 2217) or socket://HOST:PORT (the bytes alone).\n"
            "Profiles: --profile1 FILE makes Port 1 play the fake device FILE describes\n"
            "(rules, replies, state, timed sends: ferrin(1)); --check-profile FILE checks\n"
            "one and exits.\n"
            "Traffic: --record FILE writes every chunk both ports read and write to FILE,\n"
            "one JSON object per line ([Record] File= in the settings does it too);\n"
            "--traffic opens the traffic window (also the event window's menu, Ctrl+T).\n"
            "Qt's own options (-platform offscreen, -style, -geometry, ...) are taken too.\n"
            "Without a window: --no-window needs no display and loads no Qt platform; the\n"
            "event log's lines go to standard output with their date and time, errors to\n"
            "standard error, and the rest is as with the window.\n"
            "Polls: --poll-seconds N counts down from N instead of 60, and from N-1 after\n"
            "a message, as 59 follows 60 (with 1, each tick after a message polls).\n"
            "Mistakes in the settings file are said on standard error and in the events;\n"
            "with --strict the run ends on them before a port opens.\n"
            "Exit status: 0 when the window is closed or on SIGTERM, SIGINT or SIGHUP;\n"
            "1 when this help or the version could not be written; 2 for a bad option,\n"
            "no display, a platform Qt does not have, an --events or --record file that\n"
            "cannot be opened, or a --control path that cannot be had; 3 for --strict\n"
            "and a mistake, or --check-profile and a profile with one.")
            .arg(SettingsFile::fileName()));
    // Our own help and version options: Qt's add --help-all for options that this program,
    // reading them before Qt starts, does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption config({QStringLiteral("c"), QStringLiteral("config")},
                                    QStringLiteral("Read and save this settings file instead."),
                                    QStringLiteral("file"));
    const QCommandLineOption events(
        QStringLiteral("events"),
        QStringLiteral(
            "Write every event as a line of JSON to this file\n(- for standard output)."),
        QStringLiteral("file"));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Take requests on this local socket, this user's only\n"
                       "(on Windows a named pipe: NAME or \\\\.\\pipe\\NAME)."),
        QStringLiteral("path"));
    const QCommandLineOption strict(
        QStringLiteral("strict"),
        QStringLiteral("End with status 3 if the settings file has a mistake."));
    const QCommandLineOption checkProfile(
        QStringLiteral("check-profile"),
        QStringLiteral("Check this profile and exit: 0, or 3 with its mistakes."),
        QStringLiteral("file"));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every chunk in and out of both ports to this file."),
        QStringLiteral("file"));
    const QCommandLineOption trafficWindow(QStringLiteral("traffic"),
                                           QStringLiteral("Open the traffic window too."));
    QList<QCommandLineOption> portOptions;
    for (int n : {1, 2}) {
        portOptions.append({QStringLiteral("port%1").arg(n),
                            QStringLiteral("Port %1 on this device, for this run (COM%1).").arg(n),
                            QStringLiteral("device")});
        portOptions.append({QStringLiteral("rate%1").arg(n),
                            QStringLiteral("Port %1 at this rate, for this run.").arg(n),
                            QStringLiteral("baud")});
        portOptions.append(
            {QStringLiteral("profile%1").arg(n),
             QStringLiteral("Port %1 plays the device this profile describes, for this run.")
                 .arg(n),
             QStringLiteral("file")});
    }
    const QCommandLineOption noWindow(
        QStringLiteral("no-window"),
        QStringLiteral("Run without a window or a display: the event log's lines go "
                       "to standard output."));
    const QCommandLineOption pollSeconds(
        QStringLiteral("poll-seconds"),
        QStringLiteral("Count down from this many seconds to a poll (1 to 3600; 60 unless "
                       "given)."),
        QStringLiteral("n"));
    parser.addOptions({help, version, config, events, control, record, trafficWindow, strict,
                       checkProfile, noWindow, pollSeconds});
    parser.addOptions(portOptions);
    const bool parsed = parser.parse(arguments);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("ferrin"))).fileName();
    // One line for a mistake, and where to look.
    const auto refuse = [&](QString problem) {
        if (problem.endsWith(u'.'))
            problem.chop(1);
        if (!problem.isEmpty())
            problem[0] = problem[0].toLower();
        ErrorDisplay::writeToStandardError(
            QStringLiteral("%1: %2 (see '%1 --help')").arg(program, problem));
        return 2;
    };
    // A Qt option without its value would otherwise be read as a row of short options.
    if (const QString option = QtOptions::missingValue(given); !option.isEmpty())
        return refuse(QStringLiteral("missing value after '%1'").arg(option));
    // Without an application object Qt does not know the program's name yet.
    const QString usage = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    if (parsed && parser.positionalArguments().isEmpty()) {
        if (parser.isSet(help))
            return printAnswer(usage);
        if (parser.isSet(version))
            return printAnswer(QStringLiteral("ferrin " FERRIN_VERSION "\n"));
        // An option's value is given once, and is something: a second one, or an empty
        // one, would otherwise be taken in silence.
        QList<QCommandLineOption> valued{config, events, control, checkProfile, pollSeconds};
        valued.append(record);
        valued.append(portOptions);
        for (const QCommandLineOption& option : valued) {
            const QString name = QStringLiteral("--") + option.names().constLast();
            const QStringList values = parser.values(option);
            if (values.size() > 1)
                return refuse(QStringLiteral("%1 given more than once").arg(name));
            if (values.size() == 1 && values.first().isEmpty())
                return refuse(QStringLiteral("empty value for '%1'").arg(name));
        }
        if (parser.isSet(checkProfile))
            return checkProfileFile(parser.value(checkProfile));
        options.configFile = parser.value(config);
        options.eventsFile = parser.value(events);
        options.controlPath = parser.value(control);
        options.recordFile = parser.value(record);
        options.trafficWindow = parser.isSet(trafficWindow);
        options.strict = parser.isSet(strict);
        options.noWindow = parser.isSet(noWindow);
        if (parser.isSet(pollSeconds)) {
            bool number = false;
            const QString value = parser.value(pollSeconds);
            options.pollSeconds = value.toInt(&number);
            if (!number || options.pollSeconds < 1 || options.pollSeconds > 3600)
                return refuse(QStringLiteral("--poll-seconds %1 is not a whole number from 1 to "
                                             "3600")
                                  .arg(value));
        }
        if (options.noWindow) {
            // Without a window Qt's window options would be taken in silence, and standard
            // output carries the event log's lines.
            if (const QString option = QtOptions::firstQtOption(given); !option.isEmpty())
                return refuse(
                    QStringLiteral("'%1' is for the window, and --no-window has none").arg(option));
            if (options.eventsFile == QLatin1String("-"))
                return refuse(QStringLiteral("--events - with --no-window: standard output "
                                             "carries the event log; give a file"));
            if (options.recordFile == QLatin1String("-"))
                return refuse(QStringLiteral("--record - with --no-window: standard output "
                                             "carries the event log; give a file"));
            if (options.trafficWindow)
                return refuse(QStringLiteral("--traffic is a window, and --no-window has none"));
        }
        for (int n : {1, 2}) {
            SettingsFile::RunPort& port = n == 1 ? options.port1 : options.port2;
            port.device = parser.value(QStringLiteral("port%1").arg(n));
            port.profile = parser.value(QStringLiteral("profile%1").arg(n));
            // A serial server's address that cannot be one is a bad option, as a bad rate is:
            // the port could never open.
            if (const QString problem = SettingsCheck::deviceProblem(port.device);
                !problem.isEmpty())
                return refuse(QStringLiteral("--port%1: %2").arg(n).arg(problem));
            const QString rate = parser.value(QStringLiteral("rate%1").arg(n));
            if (rate.isEmpty())
                continue;
            const auto& rates = ComPorts::Rates;
            const auto found = std::find(rates.begin(), rates.end(), rate.toInt());
            if (found == rates.end()) {
                QStringList offered;
                for (const int r : rates)
                    offered.append(QString::number(r));
                return refuse(QStringLiteral("--rate%1 %2 is not one of %3")
                                  .arg(n)
                                  .arg(rate, offered.join(QStringLiteral(", "))));
            }
            port.rateIndex = int(found - rates.begin());
        }
        return std::nullopt;
    }
    return refuse(
        parsed
            ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())
            : parser.errorText());
}

} // namespace

int runProgram(int argc, char* argv[])
{
    RunOptions options;
    if (const std::optional<int> status = handleOptions(argc, argv, options))
        return *status;
    if (options.noWindow)
        return runWithoutWindow(argc, argv, options);
    // Qt ends the program with an abort when it has no such platform: say so in one line.
    if (!options.platform.isEmpty()) {
        const QStringList available =
            QtOptions::platformPlugins(QString::fromLocal8Bit(argc > 0 ? argv[0] : ""));
        if (!available.isEmpty() && !available.contains(options.platform, Qt::CaseInsensitive)) {
            ErrorDisplay::writeToStandardError(
                QStringLiteral("ferrin: no Qt platform plugin '%1' (there are: %2)")
                    .arg(options.platform, available.join(QStringLiteral(", "))));
            return 2;
        }
    }
    if (!options.platformChosen && !displayAvailable()) {
        std::fprintf(stderr, "ferrin: no display to show the window on (DISPLAY is not set "
                             "or not reachable)\n");
        return 2;
    }
    useQtsOwnEventLoop();
    AlarmLoop::install();
    QApplication app(argc, argv);
    EventOutput events;
    MistakeReport mistakes(events);
    if (const std::optional<int> status = beginRun(options, events, mistakes))
        return *status;
    QApplication::setApplicationName(QStringLiteral("rovorav"));
    // The window and every error box carry it.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.bmp")));
    ErrorDisplay::instance().setDefaultOutput(ErrorBoxes::output());
    // The error boxes in the window's face, at the system's size: the system's own message
    // face may be missing (a Wine prefix without Wine's fonts), and then falls back to a
    // serif.
    QFont boxes = QApplication::font();
    boxes.setFamilies(Form1Layout::faces());
    QApplication::setFont(boxes);
    // A stop request waits in the event loop until start-up is done.
    StopSignals stopSignals;

    TForm1 form;
    // A stop does what Shutdown does, and says it: each port closed, what could not go out
    // "not sent". Then the run ends, status 0.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &form, [&form] {
        guarded([&] { form.Button5Click(&form); });
        QCoreApplication::quit();
    });
    if (const std::optional<int> status = joinRun(form.session(), options, events, mistakes))
        return *status;
    TrafficRun traffic(events.traffic);
    traffic.attach(form);
    // An error while the window is being set up is reported; the window opens all the same.
    guarded([&] { form.FormCreate(&form); });
    form.show();
    if (options.trafficWindow)
        traffic.showWindow();
    // Boxes wait until now, so that none holds up the start-up.
    ErrorDisplay::instance().startShowing();
    return app.exec();
}

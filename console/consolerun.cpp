#include "consolerun.h"

#include "consolelog.h"
#include "consoleloop.h"
#include "errordisplay.h"
#include "guard.h"
#include "linksession.h"
#include "runoptions.h"
#include "runsetup.h"
#include "standardstreams.h"
#include "stopsignals.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QCoreApplication>

#include <memory>

int runWithoutWindow(int argc, char* argv[], const RunOptions& options)
{
    StandardStreams::useConsole();
    useQtsOwnEventLoop();
    // Each message on the line is one wait of this loop: on Linux, one that does not hand
    // the kernel its descriptors anew for every wait.
    ConsoleLoop::install();
    // A core application loads no platform plugin: no display is looked for.
    QCoreApplication app(argc, argv);
    EventOutput events;
    MistakeReport mistakes(events);
    if (const std::optional<int> status = beginRun(options, events, mistakes))
        return *status;
    QCoreApplication::setApplicationName(QStringLiteral("rovorav"));
    // A stop request waits in the event loop until start-up is done.
    StopSignals stopSignals;

    std::unique_ptr<ConsoleLog> log;
    try {
        log = std::make_unique<ConsoleLog>();
    } catch (const PlatformError& e) {
        ErrorDisplay::writeToStandardError(ErrorDisplay::line(e.message(), e.detail()));
        return 2;
    }
    TVaComm port1;
    TVaComm port2;
    // Both countdowns run from the start, as the window's do.
    TTimer timer1;
    TTimer timer2;
    LinkSession session(&port1, &timer1, &port2, &timer2, *log);
    if (const std::optional<int> status = joinRun(session, options, events, mistakes))
        return *status;
    // A stop does what Shutdown does, and says it; then the run ends, status 0.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &session, [&session] {
        guarded([&] { session.shutdown(); });
        QCoreApplication::quit();
    });
    // A quit is the close box's: no lost port comes back while the run ends.
    QObject::connect(
        &session, &LinkSession::quitRequested, &session,
        [&session] {
            session.endRun();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    guarded([&] { session.startUp(); });
    // The error display's own output: one line on standard error, no box.
    ErrorDisplay::instance().startShowing();
    return app.exec();
}

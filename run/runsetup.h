#pragma once

#include "eventstream.h"
#include "linewriter.h"
#include "runtraffic.h"
#include "settingscheck.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class ControlChannel;
class LinkSession;
struct RunOptions;

// The --events stream, when asked for: every link event, error and notice, one line each;
// and the traffic of both ports with its record. It outlives the session, which records its
// last events as the run ends.
struct EventOutput
{
    RunTraffic traffic;
    LineWriter writer;
    std::unique_ptr<EventStream> stream;
    // Everyone who hears the link's events: the stream, the control channel's clients.
    LinkEventFanOut listeners;
    // The control channel, when asked for: it drives the session and hears its events, and
    // goes first, its socket with it.
    std::unique_ptr<ControlChannel> control;
    // Which port an error's serial component is, once the session has its ports.
    std::function<int(const QObject*)> portOf;

    // Made and ended where the control channel is known.
    EventOutput();
    // Raises PlatformError when the file cannot be opened.
    void open(const QString& path);
    // Errors and notices are events too, for whoever listens.
    void hearErrors();
    ~EventOutput();

private:
    bool m_hearing = false;
};

// Mistakes in the settings file, each said once a run, on standard error and in the stream:
// the file is checked at start-up and again whenever Re-start reads it.
class MistakeReport
{
public:
    explicit MistakeReport(EventOutput& events) : m_events(events) {}

    // Says what is new, except what loading the file reports itself unless `all`; returns
    // whether the file has any mistake now.
    bool check(bool all = false);

private:
    EventOutput& m_events;
    QList<SettingsMistake> m_said;
};

// Qt's own event loop, not glib's, for both runs: it costs a fraction of glib's for each
// serial event, and nothing in this program needs glib's. Before the application exists.
void useQtsOwnEventLoop();

// What every run does before its session is made, with the window or without: the
// settings file and the ports of the command line in force, the stream opened, the file
// checked. Gives the exit status when the run must end here.
std::optional<int> beginRun(const RunOptions& options, EventOutput& events,
                            MistakeReport& mistakes);

// The session joined to the run's outputs and options: its events in the stream, the
// file checked again at each Re-start, the countdown's start, the control channel. Before
// the session starts up, so before any port opens. Gives the exit status when the run must
// end here (a control path that cannot be had).
std::optional<int> joinRun(LinkSession& session, const RunOptions& options, EventOutput& events,
                           MistakeReport& mistakes);

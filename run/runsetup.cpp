#include "runsetup.h"

#include "controlchannel.h"
#include "devicemap.h"
#include "errordisplay.h"
#include "guard.h"
#include "linksession.h"
#include "runoptions.h"
#include "sessioncontrol.h"
#include "settingscheck.h"
#include "settingsfile.h"

EventOutput::EventOutput() = default;

void EventOutput::open(const QString& path)
{
    writer.open(path);
    writer.setDroppedLine(
        [](qint64 count) { return EventStream::droppedLine(count, QDateTime::currentDateTime()); });
    stream = std::make_unique<EventStream>([this](const QByteArray& line) { writer.write(line); });
    listeners.add(stream.get());
}

void EventOutput::hearErrors()
{
    ErrorDisplay::instance().setListener(
        [this](ErrorDisplay::Kind kind, const QString& text, const ErrorDetail& detail) {
            LinkEvent event{};
            event.kind = kind == ErrorDisplay::Kind::Notice ? LinkEvent::Kind::Notice
                                                            : LinkEvent::Kind::Error;
            event.port = portOf && detail.source ? portOf(detail.source) : 0;
            event.text = text;
            event.cause = ErrorDisplay::cause(detail);
            listeners.record(event);
        });
    m_hearing = true;
}

EventOutput::~EventOutput()
{
    control.reset();
    if (m_hearing)
        ErrorDisplay::instance().setListener(nullptr);
}

bool MistakeReport::check(bool all)
{
    const QList<SettingsMistake> found = SettingsCheck::mistakes();
    for (const SettingsMistake& mistake : found) {
        if (m_said.contains(mistake) || (mistake.saidByLoad && !all))
            continue;
        m_said.append(mistake);
        ErrorDisplay::writeToStandardError(QStringLiteral("ferrin: ") + mistake.text());
        if (!m_events.listeners.empty()) {
            LinkEvent event{};
            event.kind = LinkEvent::Kind::SettingsMistake;
            event.mistake = std::make_shared<SettingsMistake>(mistake);
            m_events.listeners.record(event);
        }
    }
    return !found.isEmpty();
}

void useQtsOwnEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

std::optional<int> beginRun(const RunOptions& options, EventOutput& events, MistakeReport& mistakes)
{
    SettingsFile::useFile(options.configFile);
    SettingsFile::useRunPorts(options.port1, options.port2);
    // The serial component finds the operator's devices in the settings file.
    DeviceMap::setMap({SettingsFile::devicePath, SettingsFile::devicePathEntry});
    // A stream that was asked for and cannot be had ends the run at once: a test job
    // waiting on it would otherwise wait for nothing.
    if (!options.eventsFile.isEmpty()) {
        try {
            events.open(options.eventsFile);
        } catch (const PlatformError& e) {
            ErrorDisplay::writeToStandardError(ErrorDisplay::line(e.message(), e.detail()));
            return 2;
        }
    }
    if (!options.eventsFile.isEmpty() || !options.controlPath.isEmpty())
        events.hearErrors();
    // As the stream: a record asked for and not to be had ends the run at once.
    try {
        events.traffic.startRecord(options.recordFile);
    } catch (const PlatformError& e) {
        ErrorDisplay::writeToStandardError(ErrorDisplay::line(e.message(), e.detail()));
        return 2;
    }
    // Before any port opens, so that --strict can keep them all closed.
    if (mistakes.check(options.strict) && options.strict)
        return 3;
    return std::nullopt;
}

std::optional<int> joinRun(LinkSession& session, const RunOptions& options, EventOutput& events,
                           MistakeReport& mistakes)
{
    session.setPollSeconds(options.pollSeconds);
    events.traffic.join(session);
    if (!options.controlPath.isEmpty()) {
        QString error;
        events.control = controlTheSession(options.controlPath, session, events.listeners, error);
        if (!events.control) {
            ErrorDisplay::writeToStandardError(QStringLiteral("ferrin: ") + error);
            return 2;
        }
    }
    if (events.stream || events.control) {
        events.portOf = [&session](const QObject* source) { return session.portNumberOf(source); };
        session.channel(1).setEvents(&events.listeners);
        session.channel(2).setEvents(&events.listeners);
    }
    QObject::connect(&session, &LinkSession::settingsRead, &session,
                     [&mistakes] { guarded([&] { mistakes.check(); }); });
    return std::nullopt;
}

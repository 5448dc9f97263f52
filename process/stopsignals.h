#pragma once

#include <QObject>

// Turns the system's requests to stop (SIGTERM, SIGINT, SIGHUP on POSIX) into a signal on
// the event loop, so the program ends the way it always does: ports closed, log finished.
// From the first catch on, a write to a pipe without a reader fails instead of ending the
// program.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the requests to stop from this moment on, before there is an event loop to
    // hear of them: one that comes early waits for the loop, and ends the run as any does.
    // Call it first thing; making a StopSignals does it too.
    static void catchFromNow();

    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void takeSignal();

    struct Watch;
    Watch* m_watch = nullptr;
};

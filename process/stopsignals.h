#pragma once

#include <QObject>

// Turns the system's requests to stop (SIGTERM, SIGINT, SIGHUP on POSIX) into a signal on
// the event loop, so the program ends the way it always does: ports closed, log finished.
// While it lives, a write to a pipe without a reader fails instead of ending the program.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void takeSignal();

    struct Watch;
    Watch* m_watch = nullptr;
};

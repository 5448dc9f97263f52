#pragma once

#include "alarm.h"

#include <QDeadlineTimer>
#include <QObject>

// A periodic timer with an Enabled switch. Switching it on starts a full period from that
// moment; switching on a running timer changes nothing.
class TTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)

public:
    explicit TTimer(QObject* owner = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    int Interval() const { return m_interval; }
    // A running timer starts its period afresh with the new interval.
    void setInterval(int ms);

signals:
    void OnTimer(QObject* Sender);

private:
    // The system's timer that suits a countdown of whole seconds, per operating system.
    static Qt::TimerType systemTimerType();

    void startPeriod();
    void systemTick();
    // How early a tick may come and still count: less than any clock a user reads.
    int slackMs() const;

    // Switching the timer off and on again, as every receive event does, only moves the
    // deadline: the system's timer keeps running and is set again only when it came
    // early, so a busy link makes no calls into the system for its countdown.
    Alarm m_system;
    QDeadlineTimer m_due;
    bool m_enabled = true;
    int m_interval = 1000;
};

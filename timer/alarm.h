#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

// A periodic wake-up for the timers the window shows. Where this thread's event loop waits
// for alarms itself (AlarmLoop, on Windows), an alarm is a deadline that loop waits for;
// elsewhere it is Qt's timer. Qt's timer on Windows is a message through the window's queue,
// and under Wine each one costs the loop some ten calls into Wine's server.
class Alarm : public QObject
{
    Q_OBJECT

public:
    explicit Alarm(QObject* parent = nullptr);
    ~Alarm() override;

    // For Qt's timer: how precisely it comes.
    void setTimerType(Qt::TimerType type) { m_qt.setTimerType(type); }
    // Comes every `ms` from now on, until stopped or started again.
    void start(int ms);
    void stop();
    bool isActive() const;
    int interval() const { return m_interval; }
    qint64 remainingTime() const;

    // For the loop that waits for alarms: whether it runs on this thread; how long until
    // the next alarm of this thread is due (-1: none); and raising the ones due now, true
    // when one was.
    static void setWaitedForHere();
    static bool waitedForHere();
    static qint64 msToNext();
    static bool raiseDue();

signals:
    void timeout();

private:
    QTimer m_qt;
    QDeadlineTimer m_due{QDeadlineTimer::Forever};
    bool m_waited = false;
    int m_interval = 0;
};

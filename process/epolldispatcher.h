#pragma once

#include <QAbstractEventDispatcher>

#include <QAtomicInt>
#include <QHash>

#include <memory>
#include <vector>

// An event loop for Linux that hands its descriptors to the kernel once (epoll) and then
// only waits: Qt's own loop builds a poll list each turn, and the kernel sets up and takes
// down a wait on every descriptor in it, each message on the line paying for the line,
// the wake-up and the stop signals' socket. Timers are kept here and become the wait's
// timeout, as in Qt's loop. For the main thread, installed before the application exists.
class EpollDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Timer;
    // What epoll waits for on one descriptor: each kind's notifier, and the mask given.
    struct Watched
    {
        QSocketNotifier* notifiers[3] = {};
        quint32 events = 0;
    };

    void watch(int fd, Watched& watched);
    int waitMs(QEventLoop::ProcessEventsFlags flags) const;
    int activateNotifiers();
    int activateTimers();
    void consumeWakeUp();

    int m_epoll = -1;
    int m_wakeFd = -1;
    QAtomicInt m_wakeUpPending;
    QAtomicInt m_interrupted;
    QHash<int, Watched> m_watched;
    // Descriptors epoll cannot wait for (a plain file): poll calls them ready at once.
    std::vector<QSocketNotifier*> m_alwaysReady;
    std::vector<QSocketNotifier*> m_pending;
    std::vector<std::unique_ptr<Timer>> m_timers;
    quint64 m_nextSerial = 0;
};

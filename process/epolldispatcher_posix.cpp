#include "epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

qint64 nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr qint64 msNs = 1000000;
constexpr qint64 secondNs = 1000 * msNs;

// What epoll is asked for, and what it reports that counts for each kind, as Qt's own loop
// has it with poll: a hang-up or an error wakes every notifier of the descriptor.
constexpr quint32 wanted[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr quint32 counted[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                EPOLLPRI | EPOLLHUP | EPOLLERR};

} // namespace

struct EpollDispatcher::Timer
{
    int id;
    // In milliseconds; a very coarse timer's is whole seconds.
    qint64 interval;
    Qt::TimerType type;
    QObject* object;
    qint64 due;
    // Tells a due timer apart from one registered again, maybe under the same id, while the
    // due ones are handed out.
    quint64 serial;
    // Set while its event is being delivered: a loop run inside it neither delivers it
    // again nor wakes for it, and learns here if it was unregistered meanwhile.
    Timer** delivering = nullptr;

    void setNext(qint64 now)
    {
        if (type == Qt::VeryCoarseTimer) {
            // On the second, as Qt keeps these, so that they come together.
            due += interval * msNs;
            if (due <= now)
                due = (now / secondNs) * secondNs + interval * msNs;
            return;
        }
        due += interval * msNs;
        if (due < now)
            due = now + interval * msNs;
    }
};

EpollDispatcher::EpollDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0)
        qFatal("EpollDispatcher: no epoll or eventfd: %s", std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(m_wakeFd);
    ::close(m_epoll);
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.storeRelaxed(0);
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (m_interrupted.loadRelaxed())
        return false;
    const bool notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    const int timeout = waitMs(flags);
    if (flags & QEventLoop::WaitForMoreEvents)
        emit aboutToBlock();

    int handled = 0;
    if (notifiers) {
        epoll_event events[32];
        const int n = ::epoll_wait(m_epoll, events, 32, timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wakeFd) {
                consumeWakeUp();
                ++handled;
                continue;
            }
            const auto it = m_watched.constFind(fd);
            if (it == m_watched.constEnd())
                continue;
            for (int kind = 0; kind < 3; ++kind) {
                QSocketNotifier* notifier = it->notifiers[kind];
                if (notifier && (events[i].events & counted[kind]) &&
                    std::find(m_pending.begin(), m_pending.end(), notifier) == m_pending.end())
                    m_pending.push_back(notifier);
            }
        }
        for (QSocketNotifier* notifier : m_alwaysReady) {
            if (std::find(m_pending.begin(), m_pending.end(), notifier) == m_pending.end())
                m_pending.push_back(notifier);
        }
        handled += activateNotifiers();
    } else {
        // Only a wake-up ends this wait: the descriptors stay registered, unheard.
        pollfd wake{m_wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, timeout) > 0) {
            consumeWakeUp();
            ++handled;
        }
    }
    if (timers)
        handled += activateTimers();
    return handled > 0;
}

int EpollDispatcher::waitMs(QEventLoop::ProcessEventsFlags flags) const
{
    if (!(flags & QEventLoop::WaitForMoreEvents) || m_interrupted.loadRelaxed())
        return 0;
    if (!(flags & QEventLoop::ExcludeSocketNotifiers) && !m_alwaysReady.empty())
        return 0;
    if (flags & QEventLoop::X11ExcludeTimers)
        return -1;
    qint64 first = -1;
    for (const std::unique_ptr<Timer>& t : m_timers) {
        if (!t->delivering && (first < 0 || t->due < first))
            first = t->due;
    }
    if (first < 0)
        return -1;
    // Rounded up: waking a little before the timer is due would only wait again.
    const qint64 left = first - nowNs();
    return left <= 0 ? 0 : int(std::min<qint64>((left + msNs - 1) / msNs, INT_MAX));
}

void EpollDispatcher::consumeWakeUp()
{
    eventfd_t count = 0;
    ::eventfd_read(m_wakeFd, &count);
    m_wakeUpPending.storeRelease(0);
}

int EpollDispatcher::activateNotifiers()
{
    int n = 0;
    // A handler may disable or delete a notifier still waiting here: unregistering takes
    // it off the list.
    while (!m_pending.empty()) {
        QSocketNotifier* notifier = m_pending.front();
        m_pending.erase(m_pending.begin());
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++n;
    }
    return n;
}

int EpollDispatcher::activateTimers()
{
    if (m_timers.empty())
        return 0;
    const qint64 now = nowNs();
    // Each due timer once, in the order they fell due; one that a handler registers now
    // waits for the next turn, so a zero timer cannot starve the rest.
    std::vector<std::pair<qint64, quint64>> due;
    for (const std::unique_ptr<Timer>& t : m_timers) {
        if (t->due <= now)
            due.emplace_back(t->due, t->serial);
    }
    std::sort(due.begin(), due.end());
    int n = 0;
    for (const auto& [when, serial] : due) {
        const auto it =
            std::find_if(m_timers.begin(), m_timers.end(),
                         [serial = serial](const auto& t) { return t->serial == serial; });
        if (it == m_timers.end())
            continue;
        Timer* t = it->get();
        t->setNext(now);
        // Zero timers do not count as work done: processEvents() until idle would not end.
        if (t->interval > 0)
            ++n;
        if (t->delivering)
            continue;
        Timer* current = t;
        t->delivering = &current;
        QTimerEvent event(t->id);
        QCoreApplication::sendEvent(t->object, &event);
        if (current)
            current->delivering = nullptr;
    }
    return n;
}

void EpollDispatcher::watch(int fd, Watched& watched)
{
    quint32 events = 0;
    for (int kind = 0; kind < 3; ++kind) {
        if (watched.notifiers[kind])
            events |= wanted[kind];
    }
    if (events == watched.events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (events == 0) {
        // Fails harmlessly when the descriptor was closed first: closing took it off.
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_watched.remove(fd);
        return;
    }
    // A descriptor closed and opened again under the same number is no longer in the set.
    int op = watched.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int result = ::epoll_ctl(m_epoll, op, fd, &event);
    if (result < 0 && errno == ENOENT)
        result = ::epoll_ctl(m_epoll, op = EPOLL_CTL_ADD, fd, &event);
    else if (result < 0 && errno == EEXIST)
        result = ::epoll_ctl(m_epoll, op = EPOLL_CTL_MOD, fd, &event);
    if (result < 0 && errno == EPERM) {
        // A plain file: poll, in Qt's loop, would call it ready every turn.
        for (QSocketNotifier* notifier : watched.notifiers) {
            if (notifier && std::find(m_alwaysReady.begin(), m_alwaysReady.end(), notifier) ==
                                m_alwaysReady.end())
                m_alwaysReady.push_back(notifier);
        }
    } else if (result < 0 && !(errno == EBADF && (events & ~watched.events) == 0)) {
        // Unless it was closed before its notifier was turned off: closing took it off.
        qWarning("EpollDispatcher: cannot watch descriptor %d: %s", fd, std::strerror(errno));
    }
    watched.events = events;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int kind = int(notifier->type());
    Watched& watched = m_watched[fd];
    if (watched.notifiers[kind] && watched.notifiers[kind] != notifier)
        qWarning("EpollDispatcher: a second notifier of the same kind for descriptor %d", fd);
    watched.notifiers[kind] = notifier;
    watch(fd, watched);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int kind = int(notifier->type());
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), notifier), m_pending.end());
    m_alwaysReady.erase(std::remove(m_alwaysReady.begin(), m_alwaysReady.end(), notifier),
                        m_alwaysReady.end());
    const auto it = m_watched.find(fd);
    if (it == m_watched.end() || it->notifiers[kind] != notifier)
        return;
    it->notifiers[kind] = nullptr;
    watch(fd, *it);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject* object)
{
    const qint64 now = nowNs();
    auto t = std::make_unique<Timer>();
    t->id = timerId;
    t->interval = interval;
    t->type = timerType;
    t->object = object;
    t->serial = ++m_nextSerial;
    // A coarse timer of 20 s or more may be a second off anyway.
    if (t->type == Qt::CoarseTimer && interval >= 20000)
        t->type = Qt::VeryCoarseTimer;
    if (t->type == Qt::VeryCoarseTimer) {
        // Whole seconds, the nearest, and due on a second.
        const qint64 seconds = (interval + 500) / 1000;
        t->interval = seconds * 1000;
        qint64 whole = now / secondNs;
        if (now % secondNs > secondNs / 2)
            ++whole;
        t->due = (whole + seconds) * secondNs;
    } else {
        t->due = now + interval * msNs;
    }
    m_timers.push_back(std::move(t));
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                 [timerId](const auto& t) { return t->id == timerId; });
    if (it == m_timers.end())
        return false;
    if ((*it)->delivering)
        *(*it)->delivering = nullptr;
    m_timers.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if ((*it)->object != object) {
            ++it;
            continue;
        }
        if ((*it)->delivering)
            *(*it)->delivering = nullptr;
        it = m_timers.erase(it);
        any = true;
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const std::unique_ptr<Timer>& t : m_timers) {
        if (t->object == object)
            list.append(TimerInfo(t->id, int(t->interval), t->type));
    }
    return list;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                 [timerId](const auto& t) { return t->id == timerId; });
    if (it == m_timers.end())
        return -1;
    const qint64 left = (*it)->due - nowNs();
    return left <= 0 ? 0 : int((left + msNs / 2) / msNs);
}

void EpollDispatcher::wakeUp()
{
    // Any thread: one write until the loop has taken it.
    if (m_wakeUpPending.testAndSetAcquire(0, 1))
        ::eventfd_write(m_wakeFd, 1);
}

void EpollDispatcher::interrupt()
{
    m_interrupted.storeRelease(1);
    wakeUp();
}

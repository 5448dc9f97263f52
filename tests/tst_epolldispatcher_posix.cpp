// The windowless run's event loop keeps Qt's promises: timers of each kind, socket
// notifiers on a pseudo-terminal and sockets, posted events from any thread, interrupt and
// quit, and no wake-up it does not need.
#include "epolldispatcher.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts its timer events, and runs a step in each.
class TimerTarget : public QObject
{
public:
    std::vector<int> fired;
    std::function<void(int)> onFire;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        fired.push_back(event->timerId());
        if (onFire)
            onFire(event->timerId());
    }
};

class UserEvents : public QObject
{
public:
    std::atomic<int> count = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++count;
        return true;
    }
};

// A connected TCP pair on the loopback: the only kind of descriptor here with urgent data.
bool tcpPair(int fds[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    fds[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fds[0], reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    (fds[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
    ::close(listener);
    return ok;
}

// The main thread's: instance() on another thread asks for that thread's.
EpollDispatcher* dispatcher()
{
    return static_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance());
}

} // namespace

class TestEpollDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void isTheLoopUnderTest() { QVERIFY(qobject_cast<EpollDispatcher*>(dispatcher())); }

    void timersComeOnTimeAndSayWhatTheyAre_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("type_reported");
        QTest::addColumn<int>("interval_reported");
        QTest::addColumn<int>("earliest");
        QTest::newRow("precise") << int(Qt::PreciseTimer) << 120 << int(Qt::PreciseTimer) << 120
                                 << 120;
        QTest::newRow("coarse") << int(Qt::CoarseTimer) << 120 << int(Qt::CoarseTimer) << 120
                                << 114;
        // Whole seconds, due on a second.
        QTest::newRow("very coarse")
            << int(Qt::VeryCoarseTimer) << 1400 << int(Qt::VeryCoarseTimer) << 1000 << 500;
        QTest::newRow("coarse of 20 s or more")
            << int(Qt::CoarseTimer) << 20300 << int(Qt::VeryCoarseTimer) << 20000 << -1;
    }

    void timersComeOnTimeAndSayWhatTheyAre()
    {
        QFETCH(int, type);
        QFETCH(int, interval);
        QFETCH(int, type_reported);
        QFETCH(int, interval_reported);
        QFETCH(int, earliest);
        TimerTarget target;
        QElapsedTimer clock;
        clock.start();
        const int id = target.startTimer(interval, Qt::TimerType(type));
        QVERIFY(id > 0);
        const QList<QAbstractEventDispatcher::TimerInfo> timers =
            dispatcher()->registeredTimers(&target);
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first().timerId, id);
        QCOMPARE(timers.first().interval, interval_reported);
        QCOMPARE(int(timers.first().timerType), type_reported);
        const int left = dispatcher()->remainingTime(id);
        QVERIFY2(left > 0 && left <= interval_reported + 1000, qPrintable(QString::number(left)));
        if (earliest < 0)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!target.fired.empty(), 10000);
        QVERIFY2(clock.elapsed() >= earliest, qPrintable(QString::number(clock.elapsed())));
        // It goes on, and comes no sooner than its interval after the last.
        QTRY_VERIFY_WITH_TIMEOUT(target.fired.size() >= 2, 10000);
        QVERIFY(clock.elapsed() >= earliest + interval_reported * 95 / 100);
        target.killTimer(id);
        QCOMPARE(dispatcher()->remainingTime(id), -1);
        QVERIFY(dispatcher()->registeredTimers(&target).isEmpty());
    }

    void aTimerKilledByAnotherDueOneDoesNotFire()
    {
        TimerTarget target;
        const int first = target.startTimer(0, Qt::PreciseTimer);
        const int second = target.startTimer(0, Qt::PreciseTimer);
        target.onFire = [&](int id) {
            if (id == first) {
                target.killTimer(second);
                target.killTimer(first);
            }
        };
        QTRY_VERIFY(!target.fired.empty());
        QCoreApplication::processEvents();
        QCOMPARE(target.fired, std::vector<int>{first});
    }

    void aTimerThatRunsTheLoopInItsEventIsNotDeliveredInside()
    {
        TimerTarget target;
        int depth = 0;
        int deepest = 0;
        const int id = target.startTimer(0, Qt::PreciseTimer);
        target.onFire = [&](int) {
            ++depth;
            deepest = std::max(deepest, depth);
            if (target.fired.size() == 1) {
                // A nested loop while this timer's own event is delivered: other events go
                // on, this one does not come again, and the loop does not spin for it.
                QEventLoop nested;
                QTimer::singleShot(50, &nested, &QEventLoop::quit);
                nested.exec();
            }
            --depth;
        };
        QTRY_VERIFY(target.fired.size() >= 2);
        target.killTimer(id);
        QCOMPARE(deepest, 1);
    }

    void aZeroTimerLetsOtherEventsThrough()
    {
        TimerTarget target;
        const int id = target.startTimer(0);
        UserEvents events;
        QCoreApplication::postEvent(&events, new QEvent(QEvent::User));
        PtyPair pty;
        QVERIFY(pty.isValid());
        const int slave = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        QSocketNotifier readable(slave, QSocketNotifier::Read);
        int reads = 0;
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            char byte;
            if (::read(slave, &byte, 1) == 1)
                ++reads;
        });
        pty.write("x");
        QTRY_VERIFY(events.count == 1 && reads == 1 && target.fired.size() > 2);
        target.killTimer(id);
        ::close(slave);
    }

    void notifiersOfEachKindOnOneDescriptor()
    {
        int fds[2];
        if (!tcpPair(fds))
            QSKIP("no loopback TCP here");
        int reads = 0;
        int writes = 0;
        int urgent = 0;
        QSocketNotifier readable(fds[1], QSocketNotifier::Read);
        QSocketNotifier writable(fds[1], QSocketNotifier::Write);
        QSocketNotifier exception(fds[1], QSocketNotifier::Exception);
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            char buffer[16];
            if (::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                ++reads;
        });
        connect(&writable, &QSocketNotifier::activated, this, [&] {
            ++writes;
            writable.setEnabled(false);
        });
        connect(&exception, &QSocketNotifier::activated, this, [&] {
            char byte;
            if (::recv(fds[1], &byte, 1, MSG_OOB | MSG_DONTWAIT) == 1)
                ++urgent;
        });
        QTRY_COMPARE(writes, 1);
        QCOMPARE(reads, 0);
        // With the write notifier off, the others are still heard.
        QCOMPARE(::send(fds[0], "!", 1, MSG_OOB), 1);
        QTRY_COMPARE(urgent, 1);
        QCOMPARE(::send(fds[0], "ab", 2, 0), 2);
        QTRY_COMPARE(reads, 1);
        writable.setEnabled(true);
        QTRY_COMPARE(writes, 2);
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void aNotifierDeletedByAnotherReadyOneIsNotActivated()
    {
        PtyPair a;
        PtyPair b;
        QVERIFY(a.isValid() && b.isValid());
        a.write("1");
        b.write("2");
        std::vector<int> fds;
        for (PtyPair* pty : {&a, &b})
            fds.push_back(::open(pty->slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY));
        QVERIFY(fds[0] >= 0 && fds[1] >= 0);
        QTRY_VERIFY(a.waitingAtSlave() == 1 && b.waitingAtSlave() == 1);
        auto first = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        auto second = std::make_unique<QSocketNotifier>(fds[1], QSocketNotifier::Read);
        int activations = 0;
        // Whichever comes first deletes the other, ready in the same wait.
        connect(first.get(), &QSocketNotifier::activated, this, [&] {
            ++activations;
            second.reset();
            first->setEnabled(false);
        });
        connect(second.get(), &QSocketNotifier::activated, this, [&] {
            ++activations;
            first.reset();
            second->setEnabled(false);
        });
        QTRY_COMPARE(activations, 1);
        QCoreApplication::processEvents();
        QCOMPARE(activations, 1);
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void aHangUpWakesTheReadNotifierAndADescriptorNumberServesAgain()
    {
        for (int round = 0; round < 2; ++round) {
            PtyPair pty;
            QVERIFY(pty.isValid());
            const int slave =
                ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(slave >= 0);
            QSocketNotifier readable(slave, QSocketNotifier::Read);
            int activations = 0;
            connect(&readable, &QSocketNotifier::activated, this, [&] {
                ++activations;
                readable.setEnabled(false);
            });
            // Closed while its notifier is on: the kernel drops it from the set by itself.
            pty.closeMaster();
            QTRY_COMPARE(activations, 1);
            readable.setEnabled(true);
            ::close(slave);
            readable.setEnabled(false);
        }
    }

    void postedEventsFromOtherThreadsAllArrive()
    {
        UserEvents events;
        constexpr int threads = 4;
        constexpr int each = 500;
        std::vector<std::thread> posters;
        for (int i = 0; i < threads; ++i) {
            posters.emplace_back([&events] {
                for (int n = 0; n < each; ++n)
                    QCoreApplication::postEvent(&events, new QEvent(QEvent::User));
            });
        }
        QTRY_COMPARE(events.count.load(), threads * each);
        for (std::thread& poster : posters)
            poster.join();
    }

    void aWaitingLoopWakesForAnotherThread_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("posted event") << false;
        QTest::newRow("interrupt") << true;
    }

    void aWaitingLoopWakesForAnotherThread()
    {
        QFETCH(bool, interrupt);
        EpollDispatcher* loop = dispatcher();
        std::atomic<bool> blocked = false;
        const QMetaObject::Connection watch = connect(
            loop, &QAbstractEventDispatcher::aboutToBlock, this, [&] { blocked = true; },
            Qt::DirectConnection);
        // Only a failure would wait for this.
        TimerTarget safety;
        safety.startTimer(60000);
        QEventLoop waiting;
        int calls = 0;
        std::thread other([&] {
            while (!blocked)
                std::this_thread::yield();
            if (interrupt) {
                loop->interrupt();
            } else {
                QMetaObject::invokeMethod(
                    &waiting,
                    [&] {
                        ++calls;
                        waiting.quit();
                    },
                    Qt::QueuedConnection);
            }
        });
        if (interrupt) {
            // One wait, ended by the interrupt alone.
            loop->processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            safety.onFire = [&](int) { waiting.quit(); };
            waiting.exec();
        }
        other.join();
        disconnect(watch);
        QVERIFY(safety.fired.empty());
        QCOMPARE(calls, interrupt ? 0 : 1);
    }

    void quitEndsTheLoopWithItsStatus_data()
    {
        QTest::addColumn<bool>("fromAnotherThread");
        QTest::addColumn<int>("status");
        QTest::newRow("quit") << false << 0;
        QTest::newRow("exit(3) from another thread") << true << 3;
    }

    void quitEndsTheLoopWithItsStatus()
    {
        QFETCH(bool, fromAnotherThread);
        QFETCH(int, status);
        std::thread other;
        if (fromAnotherThread) {
            other = std::thread([status] {
                QMetaObject::invokeMethod(
                    qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
            });
        } else {
            QTimer::singleShot(10, qApp, &QCoreApplication::quit);
        }
        QCOMPARE(QCoreApplication::exec(), status);
        if (other.joinable())
            other.join();
    }

    void anIdleLoopWakesOnlyForItsTimers()
    {
        int turns = 0;
        const QMetaObject::Connection watch = connect(
            dispatcher(), &QAbstractEventDispatcher::awake, this, [&] { ++turns; },
            Qt::DirectConnection);
        TimerTarget target;
        const int id = target.startTimer(300, Qt::PreciseTimer);
        QElapsedTimer clock;
        clock.start();
        while (target.fired.size() < 3)
            dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
        target.killTimer(id);
        disconnect(watch);
        QVERIFY(clock.elapsed() >= 900);
        // One turn a tick, a few more for what the test itself posts.
        QVERIFY2(turns <= 6, qPrintable(QString::number(turns)));
    }

    void excludedNotifiersWaitForTheNextFullTurn()
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        const int slave = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        pty.write("x");
        // Ready before the notifier exists, and waited for without the loop.
        pollfd ready{slave, POLLIN, 0};
        QCOMPARE(::poll(&ready, 1, 10000), 1);
        QSocketNotifier readable(slave, QSocketNotifier::Read);
        int activations = 0;
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            ++activations;
            readable.setEnabled(false);
        });
        dispatcher()->processEvents(QEventLoop::ExcludeSocketNotifiers);
        QCOMPARE(activations, 0);
        QTRY_COMPARE(activations, 1);
        ::close(slave);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    TestEpollDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher_posix.moc"

#include "alarmloop.h"

#include "alarm.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtCore/private/qeventdispatcher_win_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Qt's loop takes each message, then looks twice more for one (each look a call into the
// system) and waits in a second turn; a timer is one more message. Under Wine each of those
// is a round trip to its server: some ten for every tick of a countdown. This loop waits
// once, for messages or the next alarm, whichever comes first, and hands every message on
// as Qt's window procedures expect; what Qt's loop does besides (posted events, the window
// system's events) is done here alike.
class Dispatcher final : public QEventDispatcherWin32, QAbstractNativeEventFilter
{
public:
    Dispatcher()
    {
        Alarm::setWaitedForHere();
        installNativeEventFilter(this);
        // While the system runs a loop of its own (a window being moved or sized, a menu),
        // only messages are handed on: the alarms are looked at by a timer meanwhile.
        m_modal.setInterval(10);
        QObject::connect(&m_modal, &QTimer::timeout, [] { Alarm::raiseDue(); });
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        const QEventLoop::ProcessEventsFlags outer = std::exchange(m_flags, flags);
        const bool done = process(flags);
        m_flags = outer;
        return done;
    }

    // Qt's own loop is not told: its flag would be left set by a quit this loop saw, and
    // make the next call that does not wait hand nothing on.
    void interrupt() override
    {
        m_interrupted = true;
        wakeUp();
    }

protected:
    void sendPostedEvents() override
    {
        QEventDispatcherWin32::sendPostedEvents();
        // A program without a window system (a test, say) has none of its events.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QWindowSystemInterface::sendWindowSystemEvents(m_flags);
    }

private:
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        switch (static_cast<const MSG*>(message)->message) {
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
            m_modal.start();
            break;
        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            m_modal.stop();
            break;
        default:
            break;
        }
        return false;
    }

    bool process(QEventLoop::ProcessEventsFlags flags)
    {
        // A loop that leaves some events out, or must not wait, is Qt's own business.
        if (!flags.testFlag(QEventLoop::WaitForMoreEvents) ||
            flags & (QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers)) {
            const bool handled = QEventDispatcherWin32::processEvents(flags);
            return Alarm::raiseDue() || handled;
        }
        m_interrupted = false;
        emit awake();
        sendPostedEvents();
        if (Alarm::raiseDue())
            return true;
        for (;;) {
            if (m_interrupted)
                return false;
            const qint64 next = Alarm::msToNext();
            const DWORD timeout = next < 0 ? INFINITE : DWORD(std::min<qint64>(next, 0x7fffffff));
            emit aboutToBlock();
            // Messages already seen but not taken count too.
            const DWORD woken = MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT,
                                                            MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
            emit awake();
            if (woken == WAIT_OBJECT_0)
                return handMessagesOn();
            if (woken == WAIT_TIMEOUT) {
                // The system's wait may end a little before the deadline.
                if (Alarm::raiseDue())
                    return true;
                continue;
            }
            // An asynchronous call ran, or the wait failed: the caller looks again.
            return true;
        }
    }

    bool handMessagesOn()
    {
        MSG msg;
        while (!m_interrupted && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                QCoreApplication::quit();
                return false;
            }
            if (!filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg, nullptr)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return true;
    }

    QEventLoop::ProcessEventsFlags m_flags = QEventLoop::AllEvents;
    std::atomic<bool> m_interrupted = false;
    QTimer m_modal;
};

} // namespace

void AlarmLoop::install()
{
    QCoreApplication::setEventDispatcher(new Dispatcher);
}

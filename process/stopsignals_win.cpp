#include "stopsignals.h"

#include <QMetaObject>

#include <windows.h>

// Windows asks a program to stop in two ways. A program with a console gets a control
// event on a thread of its own (Ctrl+C, Ctrl+Break, its console closed, logoff, shutdown):
// the event is handed to the event loop, and the handler then holds the system off until
// the program has ended its way, ports closed and log complete. A program with windows gets
// WM_QUERYENDSESSION and WM_ENDSESSION at logoff and shutdown, sent to its top-level
// windows: a hidden window of our own takes them, so it works whatever Qt shows (offscreen
// too). A write to a pipe without a reader fails there without ending the program.
namespace {

StopSignals* g_owner = nullptr;
// Set when the owner is gone, that is when the program has finished stopping. Never
// closed: a console handler may still be waiting on it as the program ends.
HANDLE g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
const wchar_t kWindowClass[] = L"ferrin.StopSignals";

// How long the system waits for a console program at logoff and shutdown, less a margin.
constexpr DWORD kConsoleGraceMs = 4500;

BOOL WINAPI onConsoleControl(DWORD type)
{
    if (!g_owner)
        return FALSE;
    StopSignals* owner = g_owner;
    QMetaObject::invokeMethod(
        owner, [owner, type] { emit owner->stopRequested(int(type)); }, Qt::QueuedConnection);
    // For these the process ends when the handler returns: wait for the program first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, kConsoleGraceMs);
    return TRUE;
}

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        // Nothing here asks the user anything: the session may end.
        return TRUE;
    case WM_ENDSESSION:
        // The session ends once this returns: the stop is asked for now, and the event loop
        // ends the program as it always does.
        if (wParam && g_owner)
            emit g_owner->stopRequested(int(message));
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

struct StopSignals::Watch
{
    HWND window = nullptr;
};

// A window program has no console to be asked from before its window is up, and the
// session's end comes to windows: nothing is there to catch earlier.
void StopSignals::catchFromNow() {}

StopSignals::StopSignals(QObject* parent) : QObject(parent), m_watch(new Watch)
{
    g_owner = this;
    ResetEvent(g_finished);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    // A top-level window that is never shown: a message-only window hears no broadcasts.
    m_watch->window = CreateWindowExW(0, kWindowClass, L"ferrin", WS_OVERLAPPED, 0, 0, 0, 0,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    if (m_watch->window)
        DestroyWindow(m_watch->window);
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    g_owner = nullptr;
    // A console handler waiting for the end may let the system go on now.
    SetEvent(g_finished);
    delete m_watch;
}

void StopSignals::takeSignal() {}

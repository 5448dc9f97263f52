#include "win32comm.h"

#include <thread>

#include <windows.h>

namespace {

// Waits for an overlapped call to finish, at most timeoutMs (INFINITE for no limit), or
// until `stop` is set. Returns 0 and the bytes moved, or the error; a call cut short is
// cancelled and reports ERROR_OPERATION_ABORTED.
DWORD finish(HANDLE device, OVERLAPPED& ov, DWORD timeoutMs, HANDLE stop, DWORD& moved)
{
    moved = 0;
    const HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD woken = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
    if (woken != WAIT_OBJECT_0)
        CancelIoEx(device, &ov);
    if (!GetOverlappedResult(device, &ov, &moved, TRUE))
        return GetLastError();
    return 0;
}

// One overlapped transfer of a single byte on a device opened for overlapped I/O.
DWORD transfer(HANDLE device, bool write, char* byte, DWORD timeoutMs, HANDLE stop, DWORD& moved)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL done =
        write ? WriteFile(device, byte, 1, nullptr, &ov) : ReadFile(device, byte, 1, nullptr, &ov);
    DWORD error = 0;
    if (!done && GetLastError() != ERROR_IO_PENDING)
        error = GetLastError();
    else
        error = finish(device, ov, timeoutMs, stop, moved);
    CloseHandle(ov.hEvent);
    return error;
}

} // namespace

struct Win32Comm::Watcher
{
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE handled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread thread;

    ~Watcher()
    {
        CloseHandle(stop);
        CloseHandle(handled);
    }
};

Win32Comm::Win32Comm() = default;

Win32Comm::~Win32Comm()
{
    close();
}

unsigned long Win32Comm::open(const QString& path)
{
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    m_handle = h;
    m_taken.clear();
    return 0;
}

void Win32Comm::close()
{
    if (!m_handle)
        return;
    if (m_watcher) {
        SetEvent(m_watcher->stop);
        m_watcher->thread.join();
        m_watcher.reset();
        ++m_session;
    }
    CloseHandle(m_handle);
    m_handle = nullptr;
    m_taken.clear();
}

void Win32Comm::startWatching()
{
    m_watcher = std::make_unique<Watcher>();
    const quint64 session = ++m_session;
    const HANDLE device = m_handle;
    Watcher* w = m_watcher.get();
    // The thread only posts to this object; a post that arrives after close() belongs to
    // an old session and is dropped. close() waits for the thread, so `w` outlives it.
    w->thread = std::thread([this, device, w, session] {
        for (;;) {
            char byte = 0;
            DWORD moved = 0;
            // With no read time-outs a one-byte read waits until a byte comes.
            DWORD error = transfer(device, false, &byte, INFINITE, w->stop, moved);
            if (WaitForSingleObject(w->stop, 0) == WAIT_OBJECT_0)
                return;
            // A read that ends without a byte and without an error is a line that hung up.
            if (!error && moved == 0)
                error = ERROR_BROKEN_PIPE;
            if (error) {
                QMetaObject::invokeMethod(this, [this, session, error] {
                    if (session == m_session)
                        emit failed(error);
                });
                return;
            }
            QMetaObject::invokeMethod(this, [this, session, byte] {
                if (session != m_session)
                    return;
                m_taken.append(byte);
                emit received(waiting());
                // Still the same session: the handlers did not close the port.
                if (session == m_session)
                    SetEvent(m_watcher->handled);
            });
            const HANDLE waits[2] = {w->handled, w->stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                return;
        }
    });
}

int Win32Comm::waiting()
{
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears framing, parity, overrun and break errors, which would stop reads.
    if (!ClearCommError(m_handle, &errors, &status))
        status.cbInQue = 0;
    return int(m_taken.size() + qsizetype(status.cbInQue));
}

bool Win32Comm::readByte(char& byte, unsigned long& error)
{
    error = 0;
    if (!m_taken.isEmpty()) {
        byte = m_taken.front();
        m_taken.remove(0, 1);
        return true;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) {
        error = GetLastError();
        return false;
    }
    if (status.cbInQue == 0)
        return false;
    DWORD moved = 0;
    error = transfer(m_handle, false, &byte, 1000, nullptr, moved);
    if (error) {
        // A read that failed over a line error is a pass without a byte.
        DWORD lineErrors = 0;
        if (ClearCommError(m_handle, &lineErrors, &status) && lineErrors)
            error = 0;
        return false;
    }
    return moved == 1;
}

bool Win32Comm::writeByte(char byte, int timeoutMs, unsigned long& error)
{
    DWORD moved = 0;
    error = transfer(static_cast<HANDLE>(m_handle), true, &byte, DWORD(timeoutMs), nullptr, moved);
    if (error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT)
        error = 0;
    return error == 0 && moved == 1;
}

QString windowsErrorText(unsigned long code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("Unknown error %1").arg(code);
    LocalFree(text);
    return result;
}

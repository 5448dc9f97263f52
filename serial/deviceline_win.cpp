#include "deviceline.h"

#include "guard.h"
#include "systemerror.h"

#include <QSet>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <windows.h>

namespace {

constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 2048;
// What the receiving thread holds for the main thread at most; past it the device's own
// queue fills and its flow control holds the peer.
constexpr qsizetype kHeldInput = 4 * qsizetype(kInputQueue);

std::optional<LineTypes::Step> s_failingStep;
// The devices this program has open. Windows opens a serial device once; Wine does not
// refuse a second open, so our own ports keep each other out here.
QSet<QString> s_openDevices;
int s_failingCode = 0;
int s_failingWriteCode = 0;

QString systemText(DWORD code)
{
    const QString words = systemErrorWords(code);
    return words.isEmpty() ? QStringLiteral("Unknown error %1").arg(code) : words;
}

// Codes with which a vanished device (an unplugged adapter, a hung-up line) fails. Under
// Wine a hung-up pseudo-terminal fails a pending read with ERROR_BROKEN_PIPE, and a COM
// mapping whose target went away fails every call with ERROR_INVALID_FUNCTION.
bool gone(DWORD code)
{
    switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

LineTypes::Error systemError(DWORD code)
{
    return {int(code), systemText(code), gone(code)};
}

LineTypes::Error lastError()
{
    return systemError(GetLastError());
}

// An event whose low bit is set keeps a finished call from being queued to a completion
// port: under Wine that saves a server round trip per call.
HANDLE withoutCompletionPort(HANDLE event)
{
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

// The main thread's end of every receiving thread: a message-only window whose procedure
// runs what a thread posts to it. A posted message costs one call into the system each
// way, where a queued Qt call adds the event loop's own wake-up message and a timer set and
// killed around it, each a round trip to Wine's server. A modal loop (a window being
// moved) delivers it too.
class HandOver
{
public:
    enum Kind : UINT { Ready = WM_APP + 1, WriteDone, Failed };

    struct Target
    {
        virtual void handOver(Kind kind, quint64 session) = 0;

    protected:
        ~Target() = default;
    };

    // Main thread only: a target is found by the number add() gives it until it is removed,
    // so a post for a line that is gone finds nothing.
    static quint64 add(Target* target)
    {
        window();
        targets().emplace(++s_lastId, target);
        return s_lastId;
    }
    static void remove(quint64 id) { targets().erase(id); }

    // From any thread, once the target has been added. A full message queue (ten thousand
    // waiting) still delivers, through Qt's own queue, to the target's main-thread
    // `context`.
    static void post(quint64 id, Kind kind, quint64 session, QObject* context)
    {
        if (PostMessageW(s_window, kind, WPARAM(id), LPARAM(session)))
            return;
        QMetaObject::invokeMethod(
            context, [id, kind, session] { deliver(id, kind, session); }, Qt::QueuedConnection);
    }

private:
    static std::unordered_map<quint64, Target*>& targets()
    {
        static std::unordered_map<quint64, Target*> all;
        return all;
    }

    static void window()
    {
        if (s_window)
            return;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ferrin.SerialLine";
        RegisterClassW(&windowClass);
        s_window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, windowClass.hInstance, nullptr);
    }

    static void deliver(quint64 id, Kind kind, quint64 session)
    {
        const auto found = targets().find(id);
        if (found != targets().end())
            guarded([&] { found->second->handOver(kind, session); });
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message < Ready || message > Failed)
            return DefWindowProcW(window, message, wParam, lParam);
        deliver(quint64(wParam), Kind(message), quint64(lParam));
        return 0;
    }

    static inline HWND s_window = nullptr;
    static inline quint64 s_lastId = 0;
};

} // namespace

struct DeviceLine::Private final : HandOver::Target
{
    explicit Private(DeviceLine* q) : q(q) {}
    ~Private() { HandOver::remove(id); }

    void handOver(HandOver::Kind kind, quint64 mySession) override;

    Error applyLine(const Settings& settings);
    Error runStep(Step step, const Settings& settings);
    void startReceiving();
    // What the receiving thread shares, as a new opening finds it.
    void resetShared();
    void receive(quint64 mySession);
    void announceLocked(quint64 mySession);
    void failLocked(quint64 mySession, const Error& error);
    void raiseFailed(const Error& error);
    qint64 startWrite(QByteArray bytes, Error& error);
    void onWriteDone(DWORD count, DWORD code);

    DeviceLine* const q;
    const quint64 id = HandOver::add(this);
    HANDLE handle = INVALID_HANDLE_VALUE;
    QString deviceKey;
    // Tells posts of an earlier opening from those of this one.
    quint64 session = 0;

    std::thread receiver;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Something the receiving thread waits on changed: reading, room, a write to watch.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // WaitCommEvent saw a received character (Windows' way to wait for input).
    HANDLE charSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Shared with the receiving thread.
    std::mutex mutex;
    QByteArray input;
    bool reading = true;
    // The thread waits without a read of its own: it needs waking to read again.
    bool parked = false;
    bool readyQueued = false;
    bool writing = false;
    // How the write in flight ended, for the main thread.
    DWORD writeMoved = 0;
    DWORD writeCode = 0;
    // What ended reading; empty while the line is well.
    Error readError;

    // The write in flight (its bytes must live until it ends) and what waits behind it.
    OVERLAPPED writeOv{};
    QByteArray inFlight;
    QByteArray queued;
    bool failedRaised = false;
};

DeviceLine::DeviceLine(QObject* parent) : LineKind(parent), d(std::make_unique<Private>(this)) {}

DeviceLine::~DeviceLine()
{
    close();
    for (HANDLE event : {d->stop, d->wake, d->readDone, d->charSeen, d->writeDone})
        CloseHandle(event);
}

bool DeviceLine::isOpen() const
{
    return d->handle != INVALID_HANDLE_VALUE;
}

LineTypes::OpenResult DeviceLine::open(const QString& path)
{
    if (isOpen())
        return {OpenFailure::Busy, systemError(ERROR_BUSY)};
    const QString key = path.toUpper();
    if (s_openDevices.contains(key))
        return {OpenFailure::Busy, systemError(ERROR_ACCESS_DENIED)};
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {OpenFailure::NotFound, systemError(code)};
        // A serial device has one opener at a time: the system refuses a second.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return {OpenFailure::Busy, systemError(code)};
        default:
            return {OpenFailure::Other, systemError(code)};
        }
    }
    // Wine opens a COM mapping whose target is not there, and then fails every call on it
    // with ERROR_INVALID_FUNCTION: that device is missing, not broken.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(h, &timeouts)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        return {code == ERROR_INVALID_FUNCTION ? OpenFailure::NotFound : OpenFailure::Other,
                systemError(code)};
    }
    d->handle = h;
    d->deviceKey = key;
    s_openDevices.insert(key);
    ++d->session;
    d->failedRaised = false;
    d->resetShared();
    return {};
}

LineTypes::SetupResult DeviceLine::setUp(const Settings& settings)
{
    for (const Step step : {Step::LineSettings, Step::Buffers, Step::Timeouts, Step::EventMask}) {
        if (s_failingStep == step)
            return {step, systemError(DWORD(s_failingCode))};
        if (const Error error = d->runStep(step, settings))
            return {step, error};
    }
    // Whatever the line brought before the port was opened is not part of this session.
    PurgeComm(d->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    d->startReceiving();
    return {};
}

LineTypes::Error DeviceLine::Private::runStep(Step step, const Settings& settings)
{
    switch (step) {
    case Step::LineSettings:
        return applyLine(settings);
    case Step::Buffers:
        if (!SetupComm(handle, kInputQueue, kOutputQueue))
            return lastError();
        return {};
    case Step::Timeouts: {
        // A read returns at once with what the device holds. Writes have no time limit: a
        // write waits for the peer however long its XOFF lasts.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!SetCommTimeouts(handle, &timeouts))
            return lastError();
        return {};
    }
    case Step::EventMask:
        // What the receiving thread waits for when a read finds nothing (Windows; Wine keeps
        // such a read waiting instead, and would serve WaitCommEvent by looking at the line
        // every millisecond).
        if (!SetCommMask(handle, EV_RXCHAR | EV_ERR))
            return lastError();
        return {};
    }
    return {};
}

LineTypes::Error DeviceLine::Private::applyLine(const Settings& settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return lastError();
    dcb.BaudRate = DWORD(settings.baudrate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    // The modem lines stay on while the port is open; a device without them (a
    // pseudo-terminal under Wine) takes the setting without complaint.
    const bool rtsCts = settings.flow == Flow::RtsCts;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // XON/XOFF both ways; the driver consumes the peer's 0x11 and 0x13 itself. It sends
    // XOFF when less than a quarter of the input queue is free and XON when it is down to
    // a quarter.
    const bool xonXoff = settings.flow == Flow::XonXoff;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = WORD(kInputQueue / 4);
    dcb.XoffLim = WORD(kInputQueue / 4);
    if (!SetCommState(handle, &dcb))
        return lastError();
    return {};
}

LineTypes::Error DeviceLine::apply(const Settings& settings)
{
    if (!isOpen())
        return {};
    return d->applyLine(settings);
}

void DeviceLine::close()
{
    if (!isOpen())
        return;
    if (d->receiver.joinable()) {
        SetEvent(d->stop);
        d->receiver.join();
        ResetEvent(d->stop);
    }
    // What the peer held back is dropped; a write in flight ends before its bytes go.
    PurgeComm(d->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (d->writeOv.hEvent) {
        DWORD moved = 0;
        CancelIoEx(d->handle, &d->writeOv);
        GetOverlappedResult(d->handle, &d->writeOv, &moved, TRUE);
        d->writeOv = {};
    }
    CloseHandle(d->handle);
    d->handle = INVALID_HANDLE_VALUE;
    s_openDevices.remove(d->deviceKey);
    // Posts of this opening still on their way find a new session and are dropped.
    ++d->session;
    d->inFlight.clear();
    d->queued.clear();
    d->resetShared();
}

void DeviceLine::Private::resetShared()
{
    const std::lock_guard<std::mutex> lock(mutex);
    input.clear();
    readyQueued = false;
    writing = false;
    parked = false;
    readError = {};
}

void DeviceLine::Private::startReceiving()
{
    receiver = std::thread([this, s = session] { receive(s); });
}

// The receiving thread. A read takes whatever the device holds, at once; when it holds
// nothing, Wine keeps the read waiting until something comes and then hands over all of
// it, while Windows answers with nothing, and the thread waits for a received character
// and reads again. Each chunk goes to the main thread with one post, and the thread never
// waits for the handler. While reading is off it starts no read: turning reading off and
// on around every receive event must stay cheap. It also watches a write in flight.
void DeviceLine::Private::receive(quint64 mySession)
{
    char chunk[kInputQueue];
    OVERLAPPED readOv{};
    readOv.hEvent = withoutCompletionPort(readDone);
    OVERLAPPED charOv{};
    charOv.hEvent = withoutCompletionPort(charSeen);
    DWORD seen = 0;
    enum class Waiting { Nothing, Read, Char } waiting = Waiting::Nothing;

    // After a received character or a line error: framing, parity, overrun and break are
    // counted by the device, not ours to report; the next read takes what came.
    const auto clearLineErrors = [&] {
        DWORD errors = 0;
        ClearCommError(handle, &errors, nullptr);
    };
    // Adds what a read brought; on the receiving thread, under the lock.
    const auto take = [&](DWORD moved) {
        input.append(chunk, qsizetype(moved));
        if (reading)
            announceLocked(mySession);
    };

    for (;;) {
        // The calls into the system are made without the lock: the main thread must never
        // wait for them.
        while (waiting == Waiting::Nothing) {
            DWORD want = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (reading && !readError && input.size() < kHeldInput)
                    want = DWORD(std::min<qsizetype>(sizeof chunk, kHeldInput - input.size()));
                parked = want == 0;
            }
            if (want == 0)
                break;
            // ReadFile and WaitCommEvent reset their event as they start.
            readOv.Internal = readOv.InternalHigh = 0;
            DWORD moved = 0;
            if (ReadFile(handle, chunk, want, nullptr, &readOv) &&
                GetOverlappedResult(handle, &readOv, &moved, FALSE)) {
                if (moved > 0) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    take(moved);
                    continue;
                }
                charOv.Internal = charOv.InternalHigh = 0;
                if (WaitCommEvent(handle, &seen, &charOv)) {
                    clearLineErrors();
                    continue;
                }
                if (GetLastError() == ERROR_IO_PENDING) {
                    waiting = Waiting::Char;
                    break;
                }
            } else if (GetLastError() == ERROR_IO_PENDING) {
                waiting = Waiting::Read;
                break;
            }
            const Error error = lastError();
            const std::lock_guard<std::mutex> lock(mutex);
            failLocked(mySession, error);
        }
        bool watchWrite = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            watchWrite = writing;
        }

        HANDLE waits[4] = {stop, wake};
        DWORD count = 2;
        const DWORD readSlot = waiting != Waiting::Nothing ? count++ : MAXDWORD;
        if (readSlot != MAXDWORD)
            waits[readSlot] = waiting == Waiting::Read ? readDone : charSeen;
        const DWORD writeSlot = watchWrite ? count++ : MAXDWORD;
        if (watchWrite)
            waits[writeSlot] = writeDone;
        const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        const DWORD slot = woken - WAIT_OBJECT_0;

        if (woken == WAIT_FAILED || slot == 0) {
            if (waiting != Waiting::Nothing) {
                OVERLAPPED* pending = waiting == Waiting::Read ? &readOv : &charOv;
                CancelIoEx(handle, pending);
                DWORD moved = 0;
                GetOverlappedResult(handle, pending, &moved, TRUE);
            }
            return;
        }
        if (slot == readSlot) {
            const Waiting ended = std::exchange(waiting, Waiting::Nothing);
            DWORD moved = 0;
            OVERLAPPED* done = ended == Waiting::Read ? &readOv : &charOv;
            const DWORD code =
                GetOverlappedResult(handle, done, &moved, FALSE) ? 0 : GetLastError();
            if (!code && ended == Waiting::Char) {
                clearLineErrors();
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (code && code != ERROR_OPERATION_ABORTED) {
                failLocked(mySession, systemError(code));
            } else if (!code && moved == 0) {
                // A read that waited and ends without a byte: the line hung up.
                failLocked(mySession, systemError(ERROR_BROKEN_PIPE));
            } else if (moved > 0) {
                take(moved);
            }
        } else if (slot == writeSlot) {
            DWORD moved = 0;
            const DWORD code =
                GetOverlappedResult(handle, &writeOv, &moved, FALSE) ? 0 : GetLastError();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                writing = false;
                writeMoved = moved;
                writeCode = code;
            }
            HandOver::post(id, HandOver::WriteDone, mySession, q);
        }
    }
}

// Tells the main thread that bytes wait, unless it has been told already.
void DeviceLine::Private::announceLocked(quint64 mySession)
{
    if (readyQueued)
        return;
    readyQueued = true;
    HandOver::post(id, HandOver::Ready, mySession, q);
}

// The line failed while the thread waited: read() returns it once the bytes before it are
// taken, or failed() raises it, whichever comes first.
void DeviceLine::Private::failLocked(quint64 mySession, const Error& error)
{
    readError = error;
    HandOver::post(id, HandOver::Failed, mySession, q);
}

// On the main thread: what the receiving thread of `mySession` posted.
void DeviceLine::Private::handOver(HandOver::Kind kind, quint64 mySession)
{
    switch (kind) {
    case HandOver::Ready: {
        bool on = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (mySession == session)
                readyQueued = false;
            on = reading;
        }
        if (mySession != session || !on)
            return;
        emit q->readyRead();
        // As a socket notifier does: while bytes wait and reading is on, it is said again,
        // for the reader that took only part of them.
        const std::lock_guard<std::mutex> lock(mutex);
        if (mySession == session && reading && !input.isEmpty())
            announceLocked(mySession);
        return;
    }
    case HandOver::WriteDone: {
        if (mySession != session)
            return;
        DWORD moved = 0;
        DWORD code = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            moved = writeMoved;
            code = writeCode;
        }
        onWriteDone(moved, code);
        return;
    }
    case HandOver::Failed: {
        if (mySession != session)
            return;
        Error error;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!input.isEmpty())
                return;
            error = readError;
        }
        raiseFailed(error);
        return;
    }
    }
}

void DeviceLine::Private::raiseFailed(const Error& error)
{
    if (failedRaised || handle == INVALID_HANDLE_VALUE)
        return;
    failedRaised = true;
    emit q->failed(error);
}

LineTypes::Error DeviceLine::read(QByteArray& into, qsizetype max)
{
    if (!isOpen() || max <= 0)
        return {};
    const std::lock_guard<std::mutex> lock(d->mutex);
    if (d->input.isEmpty()) {
        if (!d->readError || d->failedRaised)
            return {};
        d->failedRaised = true;
        return d->readError;
    }
    const qsizetype n = std::min(max, d->input.size());
    into.append(d->input.constData(), n);
    d->input.remove(0, n);
    if (d->parked)
        SetEvent(d->wake);
    return {};
}

qint64 DeviceLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    if (!isOpen())
        return 0;
    if (s_failingWriteCode != 0) {
        error = systemError(DWORD(s_failingWriteCode));
        return -1;
    }
    // Bytes go out in order: nothing passes what already waits.
    if (!d->inFlight.isEmpty() || !d->queued.isEmpty()) {
        d->queued.append(bytes);
        return 0;
    }
    return d->startWrite(bytes, error);
}

// Hands `bytes` to the device. What it takes at once is the result; what pends stays in
// flight and is reported by bytesWritten() when the receiving thread sees it end.
qint64 DeviceLine::Private::startWrite(QByteArray bytes, Error& error)
{
    if (bytes.isEmpty())
        return 0;
    inFlight = std::move(bytes);
    writeOv = {};
    writeOv.hEvent = withoutCompletionPort(writeDone);
    DWORD moved = 0;
    if (WriteFile(handle, inFlight.constData(), DWORD(inFlight.size()), &moved, &writeOv)) {
        writeOv = {};
        inFlight.clear();
        return qint64(moved);
    }
    const DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) {
        writeOv = {};
        inFlight.clear();
        error = systemError(code);
        return -1;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        writing = true;
    }
    SetEvent(wake);
    return 0;
}

void DeviceLine::Private::onWriteDone(DWORD count, DWORD code)
{
    writeOv = {};
    inFlight.clear();
    if (code && code != ERROR_OPERATION_ABORTED) {
        queued.clear();
        Error error = systemError(code);
        error.writing = true;
        raiseFailed(error);
        return;
    }
    qint64 sent = qint64(count);
    if (!queued.isEmpty()) {
        Error error;
        const qint64 n = startWrite(std::exchange(queued, QByteArray()), error);
        if (n < 0) {
            if (sent > 0)
                emit q->bytesWritten(sent);
            error.writing = true;
            raiseFailed(error);
            return;
        }
        sent += n;
    }
    if (sent > 0)
        emit q->bytesWritten(sent);
}

qint64 DeviceLine::bytesToWrite() const
{
    return d->inFlight.size() + d->queued.size();
}

qint64 DeviceLine::systemOutputQueue() const
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(d->handle, &errors, &status))
        return 0;
    // The queue counts the write in flight too, whose bytes are not counted gone out yet.
    return std::max<qint64>(0, qint64(status.cbOutQue) - d->inFlight.size());
}

void DeviceLine::setReading(bool on)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    if (d->reading == on)
        return;
    d->reading = on;
    if (!on || !isOpen())
        return;
    if (d->parked)
        SetEvent(d->wake);
    if (!d->input.isEmpty())
        d->announceLocked(d->session);
}

bool DeviceLine::present(const QString& path)
{
    // Opened for no access at all, a device is only asked about, not taken.
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Another opener has it: it is there.
        const DWORD code = GetLastError();
        return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    }
    // Wine keeps a COM mapping when its target goes away; only a call on it tells.
    COMMTIMEOUTS timeouts{};
    const bool answers = GetCommTimeouts(h, &timeouts);
    CloseHandle(h);
    return answers;
}

QString DeviceLine::notPermittedHint(const QString&)
{
    // Windows has no per-user rights on COM ports: a refused open is another opener.
    return QString();
}

void DeviceLine::failSetUpStepForTesting(std::optional<Step> step, int code)
{
    s_failingStep = step;
    s_failingCode = code;
}

void DeviceLine::failWritesForTesting(int code)
{
    s_failingWriteCode = code;
}

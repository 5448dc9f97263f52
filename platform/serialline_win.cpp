#include "serialline.h"

#include <QSet>

#include <algorithm>
#include <mutex>
#include <thread>

#include <windows.h>

namespace {

constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 2048;
// What the receiving thread holds for the main thread at most; past it the device's own
// queue fills and its flow control holds the peer.
constexpr qsizetype kHeldInput = 4 * qsizetype(kInputQueue);

std::optional<SerialLine::Step> s_failingStep;
// The devices this program has open. Windows opens a serial device once; Wine does not
// refuse a second open, so our own ports keep each other out here.
QSet<QString> s_openDevices;
int s_failingCode = 0;

QString systemText(DWORD code)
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

SerialLine::Error systemError(DWORD code)
{
    return {int(code), systemText(code), gone(code)};
}

SerialLine::Error lastError()
{
    return systemError(GetLastError());
}

// An event whose low bit is set keeps a finished call from being queued to a completion
// port: under Wine that saves a server round trip per call.
HANDLE withoutCompletionPort(HANDLE event)
{
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

} // namespace

struct SerialLine::Private
{
    explicit Private(SerialLine* q) : q(q) {}

    Error applyLine(const Settings& settings);
    Error runStep(Step step, const Settings& settings);
    void startReceiving();
    // What the receiving thread shares, as a new opening finds it.
    void resetShared();
    void receive(quint64 mySession);
    void takeChunk(quint64 mySession, char first);
    void announceLocked(quint64 mySession);
    void failLocked(quint64 mySession, const Error& error);
    void raiseFailed(const Error& error);
    qint64 startWrite(QByteArray bytes, Error& error);
    void onWriteDone(DWORD count, DWORD code);

    SerialLine* const q;
    HANDLE handle = INVALID_HANDLE_VALUE;
    QString deviceKey;
    // Tells posts of an earlier opening from those of this one.
    quint64 session = 0;

    std::thread receiver;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Something the receiving thread waits on changed: reading, room, a write to watch.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE restDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Shared with the receiving thread.
    std::mutex mutex;
    QByteArray input;
    bool reading = true;
    // The thread waits without a read of its own: it needs waking to read again.
    bool parked = false;
    bool readyQueued = false;
    bool writing = false;
    // What ended reading; empty while the line is well.
    Error readError;

    // The write in flight (its bytes must live until it ends) and what waits behind it.
    OVERLAPPED writeOv{};
    QByteArray inFlight;
    QByteArray queued;
    bool failedRaised = false;
};

SerialLine::SerialLine(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

SerialLine::~SerialLine()
{
    close();
    for (HANDLE event : {d->stop, d->wake, d->readDone, d->restDone, d->writeDone})
        CloseHandle(event);
}

bool SerialLine::isOpen() const
{
    return d->handle != INVALID_HANDLE_VALUE;
}

SerialLine::OpenResult SerialLine::open(const QString& path)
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

SerialLine::SetupResult SerialLine::setUp(const Settings& settings)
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

SerialLine::Error SerialLine::Private::runStep(Step step, const Settings& settings)
{
    switch (step) {
    case Step::LineSettings:
        return applyLine(settings);
    case Step::Buffers:
        if (!SetupComm(handle, kInputQueue, kOutputQueue))
            return lastError();
        return {};
    case Step::Timeouts: {
        // None at all: a read waits until it has the bytes it asked for, which the
        // receiving thread uses to wait for the first byte of a chunk; a write waits for
        // the peer however long its XOFF lasts.
        COMMTIMEOUTS timeouts{};
        if (!SetCommTimeouts(handle, &timeouts))
            return lastError();
        return {};
    }
    case Step::EventMask:
        // Received bytes are waited for by a read, not by WaitCommEvent: Wine serves that
        // by looking at the line every millisecond.
        if (!SetCommMask(handle, EV_RXCHAR | EV_ERR))
            return lastError();
        return {};
    }
    return {};
}

SerialLine::Error SerialLine::Private::applyLine(const Settings& settings)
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

SerialLine::Error SerialLine::apply(const Settings& settings)
{
    if (!isOpen())
        return {};
    return d->applyLine(settings);
}

void SerialLine::close()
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

void SerialLine::Private::resetShared()
{
    const std::lock_guard<std::mutex> lock(mutex);
    input.clear();
    readyQueued = false;
    writing = false;
    parked = false;
    readError = {};
}

void SerialLine::Private::startReceiving()
{
    receiver = std::thread([this, s = session] { receive(s); });
}

// The receiving thread. It waits for the first byte of a chunk with a one-byte read, which
// costs nothing while the line is quiet, then takes everything the device holds with one
// more read and hands it over with one post to the main thread; it never waits for the
// handler. While reading is off it takes nothing more than the byte its waiting read may
// still bring: turning reading off and on around every receive event must stay cheap. It
// also watches a write that is in flight.
void SerialLine::Private::receive(quint64 mySession)
{
    OVERLAPPED readOv{};
    readOv.hEvent = withoutCompletionPort(readDone);
    char first = 0;
    bool readPending = false;

    for (;;) {
        bool watchWrite = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const bool canRead = reading && !readError && input.size() < kHeldInput;
            // ReadFile and WriteFile reset their event as they start.
            if (canRead && !readPending) {
                readOv.Internal = readOv.InternalHigh = 0;
                if (ReadFile(handle, &first, 1, nullptr, &readOv) ||
                    GetLastError() == ERROR_IO_PENDING)
                    readPending = true;
                else
                    failLocked(mySession, lastError());
            }
            parked = !readPending;
            watchWrite = writing;
        }

        HANDLE waits[4] = {stop, wake};
        DWORD count = 2;
        const DWORD readSlot = readPending ? count++ : MAXDWORD;
        if (readPending)
            waits[readSlot] = readDone;
        const DWORD writeSlot = watchWrite ? count++ : MAXDWORD;
        if (watchWrite)
            waits[writeSlot] = writeDone;
        const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        const DWORD slot = woken - WAIT_OBJECT_0;

        if (woken == WAIT_FAILED || slot == 0) {
            if (readPending) {
                CancelIoEx(handle, &readOv);
                DWORD moved = 0;
                GetOverlappedResult(handle, &readOv, &moved, TRUE);
            }
            return;
        }
        if (slot == readSlot) {
            readPending = false;
            DWORD moved = 0;
            const DWORD code =
                GetOverlappedResult(handle, &readOv, &moved, FALSE) ? 0 : GetLastError();
            if (code && code != ERROR_OPERATION_ABORTED) {
                const std::lock_guard<std::mutex> lock(mutex);
                failLocked(mySession, systemError(code));
            } else if (!code && moved == 0) {
                // A read that waits for its byte and ends without one: the line hung up.
                const std::lock_guard<std::mutex> lock(mutex);
                failLocked(mySession, systemError(ERROR_BROKEN_PIPE));
            } else if (moved == 1) {
                takeChunk(mySession, first);
            }
        } else if (slot == writeSlot) {
            DWORD moved = 0;
            const DWORD code =
                GetOverlappedResult(handle, &writeOv, &moved, FALSE) ? 0 : GetLastError();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                writing = false;
            }
            QMetaObject::invokeMethod(
                q,
                [this, mySession, moved, code] {
                    if (mySession == session)
                        onWriteDone(moved, code);
                },
                Qt::QueuedConnection);
        }
    }
}

// Adds `first` and, while reading is on, whatever else the device holds to the input.
void SerialLine::Private::takeChunk(quint64 mySession, char first)
{
    char chunk[kInputQueue];
    DWORD moved = 0;
    bool more = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        more = reading;
    }
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears framing, parity, overrun and break errors, which would stop reads.
    if (more && ClearCommError(handle, &errors, &status) && status.cbInQue > 0) {
        // With no time-outs a read of what is queued ends at once.
        const DWORD want = std::min<DWORD>(status.cbInQue, sizeof chunk);
        OVERLAPPED rest{};
        rest.hEvent = withoutCompletionPort(restDone);
        if ((ReadFile(handle, chunk, want, nullptr, &rest) || GetLastError() == ERROR_IO_PENDING) &&
            !GetOverlappedResult(handle, &rest, &moved, TRUE))
            moved = 0;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    input.append(first);
    input.append(chunk, qsizetype(moved));
    if (reading)
        announceLocked(mySession);
}

// Tells the main thread that bytes wait, unless it has been told already.
void SerialLine::Private::announceLocked(quint64 mySession)
{
    if (readyQueued)
        return;
    readyQueued = true;
    QMetaObject::invokeMethod(
        q,
        [this, mySession] {
            bool on = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                readyQueued = false;
                on = reading;
            }
            if (mySession != session || !on)
                return;
            emit q->readyRead();
            // As a socket notifier does: while bytes wait and reading is on, it is said
            // again, for the reader that took only part of them.
            const std::lock_guard<std::mutex> lock(mutex);
            if (mySession == session && reading && !input.isEmpty())
                announceLocked(mySession);
        },
        Qt::QueuedConnection);
}

// The line failed while the thread waited: read() returns it once the bytes before it are
// taken, or failed() raises it, whichever comes first.
void SerialLine::Private::failLocked(quint64 mySession, const Error& error)
{
    readError = error;
    QMetaObject::invokeMethod(
        q,
        [this, mySession] {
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
        },
        Qt::QueuedConnection);
}

void SerialLine::Private::raiseFailed(const Error& error)
{
    if (failedRaised || handle == INVALID_HANDLE_VALUE)
        return;
    failedRaised = true;
    emit q->failed(error);
}

SerialLine::Error SerialLine::read(QByteArray& into, qsizetype max)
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

qint64 SerialLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    if (!isOpen())
        return 0;
    // Bytes go out in order: nothing passes what already waits.
    if (!d->inFlight.isEmpty() || !d->queued.isEmpty()) {
        d->queued.append(bytes);
        return 0;
    }
    return d->startWrite(bytes, error);
}

// Hands `bytes` to the device. What it takes at once is the result; what pends stays in
// flight and is reported by bytesWritten() when the receiving thread sees it end.
qint64 SerialLine::Private::startWrite(QByteArray bytes, Error& error)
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

void SerialLine::Private::onWriteDone(DWORD count, DWORD code)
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

qint64 SerialLine::bytesToWrite() const
{
    return d->inFlight.size() + d->queued.size();
}

void SerialLine::setReading(bool on)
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

bool SerialLine::present(const QString& path)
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

QString SerialLine::notPermittedHint(const QString&)
{
    // Windows has no per-user rights on COM ports: a refused open is another opener.
    return QString();
}

void SerialLine::failSetUpStepForTesting(std::optional<Step> step, int code)
{
    s_failingStep = step;
    s_failingCode = code;
}

#include "controlendpoint.h"

#include "systemerror.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

namespace {

constexpr DWORD kBufferBytes = 65536;
const QString kPipePrefix = QStringLiteral("\\\\.\\pipe\\");

QString systemText(DWORD code)
{
    const QString words = systemErrorWords(code);
    return words.isEmpty() ? QStringLiteral("error %1").arg(code) : words;
}

// One overlapped operation on the pipe: its event, and the notifier that hears it on the
// main thread.
struct Overlapped
{
    OVERLAPPED ov{};
    std::unique_ptr<QWinEventNotifier> notifier;
    bool pending = false;

    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped()
    {
        notifier.reset();
        CloseHandle(ov.hEvent);
    }
};

// Ends what is under way on the handle and waits for the system to let go of its buffers.
void cancel(HANDLE pipe, Overlapped& op)
{
    if (!op.pending)
        return;
    CancelIoEx(pipe, &op.ov);
    DWORD n = 0;
    GetOverlappedResult(pipe, &op.ov, &n, TRUE);
    op.pending = false;
}

} // namespace

struct ControlPeer::Private
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Overlapped reading;
    Overlapped writing;
    char readBuffer[kBufferBytes];
    QByteArray in;
    QByteArray out;
    // What the write under way carries, kept until it ends.
    QByteArray inFlight;
    // It sends no more; it has gone, reading nothing more either.
    bool inputEnded = false;
    bool gone = false;
    ControlPeer* owner = nullptr;

    void startRead()
    {
        if (inputEnded)
            return;
        ResetEvent(reading.ov.hEvent);
        if (!ReadFile(pipe, readBuffer, kBufferBytes, nullptr, &reading.ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            inputEnded = true;
            return;
        }
        // Done at once or later, the event says so.
        reading.pending = true;
    }

    void readDone()
    {
        reading.pending = false;
        DWORD n = 0;
        if (GetOverlappedResult(pipe, &reading.ov, &n, FALSE))
            in.append(readBuffer, qsizetype(n));
        else if (GetLastError() != ERROR_MORE_DATA)
            // A pipe has no half-closed state: a client that ends its input has gone.
            inputEnded = gone = true;
        else
            in.append(readBuffer, qsizetype(n));
        startRead();
        emit owner->readyRead();
    }

    void startWrite()
    {
        if (gone || writing.pending || out.isEmpty())
            return;
        inFlight = out.left(kBufferBytes);
        ResetEvent(writing.ov.hEvent);
        if (!WriteFile(pipe, inFlight.constData(), DWORD(inFlight.size()), nullptr, &writing.ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            gone = true;
            out.clear();
            emit owner->drained();
            return;
        }
        writing.pending = true;
    }

    void writeDone()
    {
        writing.pending = false;
        DWORD n = 0;
        if (!GetOverlappedResult(pipe, &writing.ov, &n, FALSE)) {
            // It went away without reading: what waits for it is for nobody.
            gone = true;
            out.clear();
            emit owner->drained();
            return;
        }
        out.remove(0, qsizetype(n));
        startWrite();
        if (out.isEmpty())
            emit owner->drained();
    }
};

ControlPeer::ControlPeer(std::unique_ptr<Private> p) : d(std::move(p))
{
    d->owner = this;
    d->reading.notifier = std::make_unique<QWinEventNotifier>(d->reading.ov.hEvent);
    d->writing.notifier = std::make_unique<QWinEventNotifier>(d->writing.ov.hEvent);
    connect(d->reading.notifier.get(), &QWinEventNotifier::activated, this,
            [this] { d->readDone(); });
    connect(d->writing.notifier.get(), &QWinEventNotifier::activated, this,
            [this] { d->writeDone(); });
    d->startRead();
}

ControlPeer::~ControlPeer()
{
    d->reading.notifier.reset();
    d->writing.notifier.reset();
    cancel(d->pipe, d->reading);
    cancel(d->pipe, d->writing);
    DisconnectNamedPipe(d->pipe);
    CloseHandle(d->pipe);
}

bool ControlPeer::read(QByteArray& into)
{
    into += d->in;
    d->in.clear();
    return !d->inputEnded;
}

void ControlPeer::write(const QByteArray& bytes)
{
    if (d->gone)
        return;
    d->out += bytes;
    d->startWrite();
}

qint64 ControlPeer::queued() const
{
    return d->out.size();
}

struct ControlEndpoint::Private
{
    ControlEndpoint::Accepted accepted;
    ControlEndpoint::Refused refused;
    std::wstring name;
    PSECURITY_DESCRIPTOR security = nullptr;
    // The instance that waits for the next client.
    HANDLE waiting = INVALID_HANDLE_VALUE;
    Overlapped connecting;

    ~Private()
    {
        close();
        if (security)
            LocalFree(security);
    }

    void close()
    {
        if (waiting == INVALID_HANDLE_VALUE)
            return;
        connecting.notifier.reset();
        cancel(waiting, connecting);
        CloseHandle(waiting);
        waiting = INVALID_HANDLE_VALUE;
    }

    // Another instance for the next client; the first one also makes sure that no other
    // program has the name already.
    DWORD makeInstance(bool first)
    {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
        waiting = CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes);
        if (waiting == INVALID_HANDLE_VALUE)
            return GetLastError();
        ResetEvent(connecting.ov.hEvent);
        if (ConnectNamedPipe(waiting, &connecting.ov)) {
            SetEvent(connecting.ov.hEvent);
        } else {
            const DWORD code = GetLastError();
            if (code == ERROR_PIPE_CONNECTED)
                SetEvent(connecting.ov.hEvent);
            else if (code != ERROR_IO_PENDING)
                return code;
        }
        connecting.pending = true;
        return ERROR_SUCCESS;
    }

    void connected()
    {
        connecting.pending = false;
        DWORD n = 0;
        const bool ok = GetOverlappedResult(waiting, &connecting.ov, &n, FALSE) ||
                        GetLastError() == ERROR_PIPE_CONNECTED;
        HANDLE client = waiting;
        waiting = INVALID_HANDLE_VALUE;
        // The next client waits on an instance of its own from now on.
        if (makeInstance(false) != ERROR_SUCCESS)
            waiting = INVALID_HANDLE_VALUE;
        if (!ok) {
            CloseHandle(client);
            return;
        }
        auto peer = std::make_unique<ControlPeer::Private>();
        peer->pipe = client;
        accepted(std::make_unique<ControlPeer>(std::move(peer)));
    }

    // Only the user this program runs as may open the pipe.
    DWORD makeSecurity()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return GetLastError();
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        QByteArray buffer(qsizetype(size), '\0');
        wchar_t* sid = nullptr;
        DWORD code = ERROR_SUCCESS;
        if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
            !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
            code = GetLastError();
        CloseHandle(token);
        if (code != ERROR_SUCCESS)
            return code;
        // Protected: nothing inherited; the one entry gives this user all rights.
        const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &security, nullptr))
            return GetLastError();
        return ERROR_SUCCESS;
    }
};

ControlEndpoint::ControlEndpoint(Accepted accepted, Refused refused)
    : d(std::make_unique<Private>())
{
    d->accepted = std::move(accepted);
    d->refused = std::move(refused);
}

ControlEndpoint::~ControlEndpoint() = default;

QString ControlEndpoint::systemName(const QString& path)
{
    return path.startsWith(kPipePrefix, Qt::CaseInsensitive) ? path : kPipePrefix + path;
}

bool ControlEndpoint::listen(const QString& path, QString& error)
{
    const QString name = systemName(path);
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Cannot make control pipe %1: %2").arg(name, why);
        return false;
    };
    if (name.size() == kPipePrefix.size() || name.size() > 256)
        return fail(QStringLiteral("a pipe's name is 1 to 256 characters"));
    d->name = name.toStdWString();
    if (const DWORD code = d->makeSecurity())
        return fail(systemText(code));
    // A pipe of this name that is there, free or busy, belongs to a live program. The first
    // instance's flag below says so too, but not on every system that runs this program
    // (Wine makes a second first instance).
    if (WaitNamedPipeW(d->name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        return fail(QStringLiteral("another program listens there"));
    if (const DWORD code = d->makeInstance(true)) {
        d->close();
        // The first instance of a name that is taken is refused so.
        return fail(code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                        ? QStringLiteral("another program listens there")
                        : systemText(code));
    }
    d->connecting.notifier = std::make_unique<QWinEventNotifier>(d->connecting.ov.hEvent);
    connect(d->connecting.notifier.get(), &QWinEventNotifier::activated, this,
            [this] { d->connected(); });
    return true;
}

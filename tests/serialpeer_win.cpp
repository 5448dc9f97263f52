#include "serialpeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <windows.h>

// Wine maps COM ports onto pseudo-terminals (tests/windows/wine-lines.sh): COM1 and COM2
// are the program's ends of two cables made by socat, COM8 and COM9 their far ends. The
// peer plays the far end through Windows' own serial calls, and cuts and mends its cable
// by asking the script, a Unix program that Wine starts as any other.
namespace {

constexpr int kPeerOffset = 7;

// The folder the script keeps the cables in, as the Linux side names it.
QString linesDir()
{
    return qEnvironmentVariable("FERRIN_WINE_LINES");
}

// A Unix path as Windows programs under Wine see it: Z: is the Unix root.
QString fromUnix(const QString& path)
{
    return QStringLiteral("Z:") + path;
}

// Asks the script for `verb` on `cable` and waits until it says it is done.
bool runLines(const QString& verb, int cable)
{
    static int requests = 0;
    const QString dir = linesDir();
    if (dir.isEmpty())
        return false;
    const QString token = QStringLiteral("%1-%2").arg(GetCurrentProcessId()).arg(++requests);
    QProcess::startDetached(
        QStringLiteral("Z:\\bin\\sh"),
        {dir + QStringLiteral("/wine-lines.sh"), verb, dir, QString::number(cable), token});
    QFile done(fromUnix(dir + QStringLiteral("/done%1").arg(cable)));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (done.open(QIODevice::ReadOnly)) {
            const bool finished = done.readAll().trimmed() == token.toLatin1();
            done.close();
            if (finished)
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

HANDLE openPeer(int comNumber)
{
    const QString name = QStringLiteral("\\\\.\\COM%1").arg(comNumber + kPeerOffset);
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // No time-outs: the fixture reads only what is queued, and polls while Qt's events run.
    COMMTIMEOUTS timeouts{};
    if (!GetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    // Raw, and no flow control of its own: the test sees every byte the program sends.
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = dcb.fInX = FALSE;
    SetCommState(h, &dcb);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return h;
}

} // namespace

struct SerialPeer::Private
{
    void closePeer()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    int comNumber = 1;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The cable was cut or its path removed: the next test needs it whole.
    bool broken = false;

    // Starts a write of everything and waits for it at most `timeoutMs`; how many went.
    qint64 transfer(const QByteArray& bytes, int timeoutMs)
    {
        if (handle == INVALID_HANDLE_VALUE || bytes.isEmpty())
            return 0;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        if (!WriteFile(handle, bytes.constData(), DWORD(bytes.size()), nullptr, &ov) &&
            GetLastError() == ERROR_IO_PENDING) {
            const QDeadlineTimer deadline(timeoutMs);
            while (WaitForSingleObject(ov.hEvent, 0) == WAIT_TIMEOUT && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            CancelIoEx(handle, &ov);
        }
        GetOverlappedResult(handle, &ov, &moved, TRUE);
        CloseHandle(ov.hEvent);
        return qint64(moved);
    }

    // What the line holds now. Wine lets an overlapped read with the "return at once"
    // time-outs wait all the same, so only what is queued is asked for.
    QByteArray takeWaiting()
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status) || status.cbInQue == 0)
            return QByteArray();
        QByteArray chunk(qsizetype(status.cbInQue), '\0');
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        if (ReadFile(handle, chunk.data(), status.cbInQue, nullptr, &ov) ||
            GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(handle, &ov, &moved, TRUE);
        CloseHandle(ov.hEvent);
        chunk.resize(qsizetype(moved));
        return chunk;
    }
};

bool SerialPeer::available(Via via)
{
    // The far ends here are Wine's COM mapping; no server serves them.
    return via == Via::Device;
}

SerialPeer::SerialPeer(int comNumber, Via) : d(std::make_unique<Private>())
{
    d->comNumber = comNumber;
    d->handle = openPeer(comNumber);
}

SerialPeer::~SerialPeer()
{
    d->closePeer();
    if (d->broken)
        comeBack();
    d->closePeer();
}

bool SerialPeer::isValid() const
{
    return d->handle != INVALID_HANDLE_VALUE;
}

int SerialPeer::comNumber() const
{
    return d->comNumber;
}

QString SerialPeer::devicePath() const
{
    return QStringLiteral("\\\\.\\COM%1").arg(d->comNumber);
}

void SerialPeer::write(const QByteArray& bytes)
{
    d->transfer(bytes, 30000);
}

qint64 SerialPeer::writeSome(const QByteArray& bytes)
{
    return d->transfer(bytes, 0);
}

QByteArray SerialPeer::read(int count, int timeoutMs)
{
    QByteArray got;
    if (!isValid())
        return got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        got += d->takeWaiting();
        if (got.size() < count)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return got;
}

QByteArray SerialPeer::readFor(int windowMs)
{
    QByteArray got;
    if (!isValid())
        return got;
    const QDeadlineTimer deadline(windowMs);
    while (!deadline.hasExpired()) {
        got += d->takeWaiting();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return got;
}

// socat relays the cable in order: an XON waits behind the bytes it has not delivered.
bool SerialPeer::flowControlOvertakes() const
{
    return false;
}

bool SerialPeer::xonXoffSet() const
{
    // The port's own line: Open has set it.
    return true;
}

void SerialPeer::hangUp()
{
    d->closePeer();
    d->broken = true;
    // socat ends: both ends of the cable hang up and their paths go away.
    runLines(QStringLiteral("cut"), d->comNumber);
    // The line's own thread notices at once; give it that moment, as a device that was
    // unplugged a moment ago.
    QThread::msleep(300);
}

void SerialPeer::goMissing()
{
    d->broken = true;
    runLines(QStringLiteral("unlink"), d->comNumber);
}

bool SerialPeer::comeBack()
{
    d->closePeer();
    if (!runLines(QStringLiteral("mend"), d->comNumber))
        return false;
    d->broken = false;
    d->handle = openPeer(d->comNumber);
    return isValid();
}

// Wine opens a COM port as often as asked: another program cannot hold it.
bool SerialPeer::holdElsewhere()
{
    return false;
}

void SerialPeer::release() {}

// Windows has no per-user rights on COM ports.
bool SerialPeer::forbid()
{
    return false;
}

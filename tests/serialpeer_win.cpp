#include "serialpeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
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

bool runLines(const QString& verb, int cable)
{
    const QString dir = linesDir();
    if (dir.isEmpty())
        return false;
    QProcess::execute(QStringLiteral("Z:\\bin\\sh"),
                      {dir + QStringLiteral("/wine-lines.sh"), verb, dir, QString::number(cable)});
    return true;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

HANDLE openPeer(int comNumber)
{
    const QString name = QStringLiteral("\\\\.\\COM%1").arg(comNumber + kPeerOffset);
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    // A read returns what is there at once; the fixture polls while Qt's events run.
    timeouts.ReadIntervalTimeout = MAXDWORD;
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
    QString unixPath(const QString& end) const
    {
        return linesDir() + QStringLiteral("/%1%2").arg(end).arg(comNumber);
    }
    bool linkThere(const QString& end) const
    {
        return QFileInfo::exists(fromUnix(unixPath(end)));
    }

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

    QByteArray takeWaiting()
    {
        char chunk[4096];
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        if (ReadFile(handle, chunk, sizeof chunk, nullptr, &ov) ||
            GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(handle, &ov, &moved, TRUE);
        CloseHandle(ov.hEvent);
        return QByteArray(chunk, qsizetype(moved));
    }

    int comNumber = 1;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

SerialPeer::SerialPeer(int comNumber) : d(std::make_unique<Private>())
{
    d->comNumber = comNumber;
    d->handle = openPeer(comNumber);
}

SerialPeer::~SerialPeer()
{
    d->closePeer();
    // The next test finds its cable whole.
    if (!d->linkThere(QStringLiteral("com")) || !d->linkThere(QStringLiteral("peer")))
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

void SerialPeer::hangUp()
{
    d->closePeer();
    // socat ends: both ends of the cable hang up and their paths go away.
    runLines(QStringLiteral("cut"), d->comNumber);
    waitFor([this] { return !d->linkThere(QStringLiteral("com")); });
}

void SerialPeer::goMissing()
{
    runLines(QStringLiteral("unlink"), d->comNumber);
    waitFor([this] { return !d->linkThere(QStringLiteral("com")); });
}

bool SerialPeer::comeBack()
{
    d->closePeer();
    runLines(QStringLiteral("mend"), d->comNumber);
    if (!waitFor([this] {
            return d->linkThere(QStringLiteral("com")) && d->linkThere(QStringLiteral("peer"));
        }))
        return false;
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

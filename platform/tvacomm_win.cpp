#include "tvacomm.h"

#include "devicemap.h"
#include "guard.h"
#include "platformerror.h"

#include <climits>

#include <windows.h>

namespace {

constexpr DWORD kInputBufferSize = 4096;
constexpr DWORD kOutputBufferSize = 2048;
constexpr int kWriteTimeoutMs = 1000;

PlatformError setupError(const char* pattern, unsigned long code)
{
    return PlatformError(
        QString::fromLatin1(pattern).arg(qulonglong(code)).arg(windowsErrorText(code)));
}

// Codes with which a vanished device (an unplugged adapter, a hung-up line) fails. Under
// Wine a hung-up line fails a pending read with ERROR_BROKEN_PIPE, later calls with
// ERROR_NOT_READY.
bool deviceGone(unsigned long code)
{
    return code == ERROR_BROKEN_PIPE || code == ERROR_DEVICE_NOT_CONNECTED ||
           code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_GEN_FAILURE ||
           code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_HANDLE ||
           code == ERROR_DEV_NOT_EXIST;
}

} // namespace

TVaComm::TVaComm(QObject* owner) : QObject(owner)
{
    connect(&m_port, &Win32Comm::received, this, &TVaComm::onReceived);
    connect(&m_port, &Win32Comm::failed, this, &TVaComm::onFailed);
}

TVaComm::~TVaComm()
{
    m_destroying = true;
    m_port.close();
}

void TVaComm::setBaudrate(int baudrate)
{
    if (baudrate == m_baudrate)
        return;
    m_baudrate = baudrate;
    if (m_port.isOpen())
        applyLineSettings();
}

void TVaComm::Open()
{
    if (m_port.isOpen())
        throw PlatformError(QStringLiteral("Can't perform this operation while port is open"));

    const QString path = devicePathFor(comName());
    if (path.isEmpty())
        throw PlatformError(QStringLiteral("Invalid port number (COM%1)").arg(m_portNum));
    if (const unsigned long error = m_port.open(path)) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw PlatformError(QStringLiteral("Invalid port number (COM%1)").arg(m_portNum));
        throw PlatformError(QStringLiteral("Can't open device COM%1").arg(m_portNum));
    }
    m_openedPath = path;

    try {
        setUp();
    } catch (...) {
        m_port.close();
        throw;
    }
    m_port.startWatching();
    emit OnOpen(this);
}

void TVaComm::setUp()
{
    const HANDLE h = m_port.handle();
    applyLineSettings();
    if (!SetupComm(h, kInputBufferSize, kOutputBufferSize))
        throw setupError("Error initializing buffers (%1), %2", GetLastError());
    // Whatever the line brought before the port was opened is not part of this session.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // No read time-outs: the watching thread's read waits for the next byte, and ReadChar
    // reads only what the input queue already holds, so it never waits for the line.
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!SetCommTimeouts(h, &timeouts))
        throw setupError("Error setting timeouts (%1), %2", GetLastError());
    if (!SetCommMask(h, EV_ERR | EV_RXCHAR | EV_TXEMPTY))
        throw setupError(" Error setting EventMask (%1), %2", GetLastError());
}

void TVaComm::applyLineSettings()
{
    const HANDLE h = m_port.handle();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        throw setupError("Error writing dcb (%1), %2", GetLastError());
    dcb.BaudRate = DWORD(m_baudrate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    // The lines stay on while the port is open; a device without modem lines (a pty
    // mapped by Wine) takes the setting without complaint.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = m_flowControl == fcRtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = m_flowControl == fcRtsCts;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // XON/XOFF both ways; the driver consumes the peer's 0x11 and 0x13 itself. It sends
    // XOFF when less than a quarter of the input queue is free, XON when it is down to a
    // quarter.
    const bool xonXoff = m_flowControl == fcXonXoff;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = WORD(kInputBufferSize / 4);
    dcb.XoffLim = WORD(kInputBufferSize / 4);
    if (!SetCommState(h, &dcb))
        throw setupError("Error writing dcb (%1), %2", GetLastError());
}

void TVaComm::Close()
{
    if (!m_port.isOpen())
        return;
    m_port.close();
    emit OnClose(this);
}

// A vanished device is reported and closed; nothing waits for it to come back here, so a
// port is never lost.
void TVaComm::endLost() {}

bool TVaComm::ReadChar(char& byte)
{
    if (!m_port.isOpen())
        return false;
    unsigned long error = 0;
    if (m_port.readByte(byte, error))
        return true;
    if (error)
        failDeviceGone("Read error (%1), %2", int(error));
    return false;
}

bool TVaComm::WriteChar(char byte)
{
    if (!m_port.isOpen())
        return false;
    unsigned long error = 0;
    if (m_port.writeByte(byte, kWriteTimeoutMs, error))
        return true;
    // A byte that cannot leave in time is dropped without a report.
    if (error)
        failDeviceGone("Write error (%1), %2", int(error));
    return false;
}

void TVaComm::failDeviceGone(const char* pattern, int code)
{
    // A vanished device would fail every later call too: close it so the error is
    // reported once and the close is logged.
    if (deviceGone(unsigned(code)))
        Close();
    throw setupError(pattern, unsigned(code));
}

void TVaComm::onReceived(int count)
{
    if (count > 0)
        emit OnRxChar(this, count);
}

void TVaComm::onFailed(unsigned long error)
{
    if (!m_port.isOpen() || m_destroying)
        return;
    guarded([this, error] { failDeviceGone("Read error (%1), %2", int(error)); });
}

#include "tvacomm.h"

#include "devicemap.h"
#include "guard.h"
#include "platformerror.h"
#include "settingsfile.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <climits>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kInputBufferSize = 4096;
constexpr int kWriteTimeoutMs = 1000;

// The failures the serial component raises, each filled with the system's error code and
// its text by systemErrorText().
constexpr char kSetupError[] = "Error writing dcb (%1), %2";
constexpr char kReadError[] = "Read error (%1), %2";
constexpr char kWriteError[] = "Write error (%1), %2";

QString osText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// "Read error (5), Input/output error".
QString systemErrorText(const char* pattern, int code)
{
    return QString::fromLatin1(pattern).arg(code).arg(osText(code));
}

PlatformError setupError(int code)
{
    return PlatformError(systemErrorText(kSetupError, code));
}

// A hung-up tty reads as end of file and writes fail with EIO; an unplugged adapter
// gives ENODEV or ENXIO.
bool deviceGone(int code)
{
    return code == EIO || code == ENODEV || code == ENXIO;
}

// Why a device would not open, with what the operator can do about it.
ErrorDetail openFailure(const QString& comName, const QString& path, int code)
{
    ErrorDetail detail{path, osText(code), QString()};
    if (code == ENOENT)
        detail.hint = QStringLiteral("%1 means %2, which is not there. Name its device in %3.")
                          .arg(comName, path, SettingsFile::devicePathEntry(comName));
    else if (code == EACCES)
        detail.hint = QStringLiteral("Serial ports belong to the dialout group: add your user "
                                     "to it (sudo usermod -aG dialout $USER), then log in again.");
    else if (code == EBUSY)
        detail.hint = QStringLiteral("Another program holds the port. Close it, then press "
                                     "Re-start.");
    return detail;
}

} // namespace

TVaComm::TVaComm(QObject* owner) : QObject(owner)
{
    connect(&m_port, &QSerialPort::readyRead, this, &TVaComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TVaComm::onError);
    bindGuarded(&m_watch, &DeviceWatch::back, this, [this] { reopen(); });
}

TVaComm::~TVaComm()
{
    m_destroying = true;
    if (m_port.isOpen())
        m_port.close();
}

void TVaComm::setBaudrate(int baudrate)
{
    if (baudrate == m_baudrate)
        return;
    m_baudrate = baudrate;
    if (!m_port.isOpen())
        return;
    errno = 0;
    if (!m_port.setBaudRate(baudrate))
        throw setupError(errno ? errno : EINVAL);
    applyTerminalFlags();
}

void TVaComm::Open()
{
    if (m_port.isOpen())
        throw PlatformError(QStringLiteral("Can't perform this operation while port is open"));
    endLost();
    openDevice(devicePathFor(comName()));
    emit OnOpen(this);
}

void TVaComm::openDevice(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        m_openFailure = osText(ENOENT);
        throw PlatformError(QStringLiteral("Invalid port number (COM%1)").arg(m_portNum),
                            path.isEmpty() ? ErrorDetail() : openFailure(comName(), path, ENOENT));
    }
    // A link and its target must lock each other out, and the lock is named from the path.
    const QString canonical = info.canonicalFilePath();
    m_port.setPortName(canonical.isEmpty() ? path : canonical);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port.error();
        m_openFailure = m_port.errorString();
        m_port.clearError();
        if (error == QSerialPort::DeviceNotFoundError)
            throw PlatformError(QStringLiteral("Invalid port number (COM%1)").arg(m_portNum),
                                openFailure(comName(), path, ENOENT));
        // Qt reports a port held by another opener (its lock file under /var/lock, or the
        // exclusive flag) as a permission error too: a device we may open is busy instead.
        ErrorDetail detail{path, m_openFailure, QString()};
        if (error == QSerialPort::PermissionError)
            detail = openFailure(
                comName(), path,
                ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0 ? EBUSY : EACCES);
        throw PlatformError(QStringLiteral("Can't open device COM%1").arg(m_portNum), detail);
    }
    m_openedPath = path;
    m_held.clear();
    m_heldRead = 0;

    try {
        applyLineSettings();
    } catch (...) {
        m_port.close();
        throw;
    }
    // The input queue: when it is full Qt stops reading and the line discipline sends XOFF.
    m_port.setReadBufferSize(kInputBufferSize);
    // Modem lines on while open. A pseudo-terminal has none and refuses; that is normal.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.clearError();
}

void TVaComm::applyLineSettings()
{
    errno = 0;
    // With XON/XOFF the line discipline consumes the peer's 0x11 and 0x13 itself: those two
    // bytes never reach the input queue. Every other byte value arrives unchanged.
    const QSerialPort::FlowControl flow = m_flowControl == fcXonXoff  ? QSerialPort::SoftwareControl
                                          : m_flowControl == fcRtsCts ? QSerialPort::HardwareControl
                                                                      : QSerialPort::NoFlowControl;
    const bool ok = m_port.setBaudRate(m_baudrate) && m_port.setDataBits(QSerialPort::Data8) &&
                    m_port.setParity(QSerialPort::NoParity) &&
                    m_port.setStopBits(QSerialPort::OneStop) && m_port.setFlowControl(flow);
    if (!ok) {
        const int code = errno ? errno : EINVAL;
        m_openFailure = osText(code);
        m_port.clearError();
        throw setupError(code);
    }
    applyTerminalFlags();
}

void TVaComm::applyTerminalFlags()
{
    termios tio{};
    if (::tcgetattr(m_port.handle(), &tio) != 0)
        throw setupError(errno);
    // Qt's software flow control includes IXANY, with which any byte from the peer resumes
    // our output after its XOFF; only its XON may. A break or a byte with a framing or
    // parity error would otherwise read as 0x00 inside a message: drop them.
    tio.c_iflag &= ~tcflag_t(IXANY);
    tio.c_iflag |= IGNBRK | IGNPAR;
    if (::tcsetattr(m_port.handle(), TCSANOW, &tio) != 0)
        throw setupError(errno);
}

void TVaComm::Close()
{
    endLost();
    closeDevice();
}

void TVaComm::closeDevice()
{
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_held.clear();
    m_heldRead = 0;
    emit OnClose(this);
}

void TVaComm::endLost()
{
    if (!m_watch.watching())
        return;
    m_watch.stop();
    emit lostChanged();
}

void TVaComm::reopen()
{
    try {
        openDevice(m_watch.path());
    } catch (const PlatformError& e) {
        // Back but not usable yet (busy, no permission): the operator has heard of the
        // loss already, so no box; the next check tries again.
        m_watch.failed(e.message(),
                       e.detail().reason.isEmpty() ? m_openFailure : e.detail().reason);
        return;
    }
    endLost();
    emit OnOpen(this);
    emit reopened();
}

bool TVaComm::ReadChar(char& byte)
{
    if (!m_port.isOpen())
        return false;
    if (m_heldRead < m_held.size()) {
        byte = m_held.at(m_heldRead++);
        if (m_heldRead == m_held.size()) {
            m_held.clear();
            m_heldRead = 0;
        }
        return true;
    }
    if (m_port.bytesAvailable() > 0)
        return m_port.getChar(&byte);
    // Nothing buffered yet: ask the device directly, without waiting. A raw tty reads 0
    // bytes both when it is idle and when it has hung up; poll tells the two apart.
    pollfd p{m_port.handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) {
        if (errno != EINTR)
            failDeviceGone(kReadError, errno);
        return false;
    }
    if (p.revents & POLLIN) {
        const ssize_t n = ::read(m_port.handle(), &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            failDeviceGone(kReadError, errno);
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        failDeviceGone(kReadError, EIO);
    return false;
}

bool TVaComm::WriteChar(char byte)
{
    if (!m_port.isOpen())
        return false;
    // Single bytes go straight to the device: no Qt write buffer to drain later.
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    for (;;) {
        const ssize_t n = ::write(m_port.handle(), &byte, 1);
        if (n == 1)
            return true;
        const int code = errno;
        if (n < 0 && code != EAGAIN && code != EINTR)
            failDeviceGone(kWriteError, code);
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false; // a byte that cannot leave in time is dropped without a report
        // Output held by the peer's XOFF resumes only when its XON is received, and the line
        // discipline sees an XON only once there is room in the input queue: keep reading.
        pollfd p{m_port.handle(), POLLOUT | POLLIN, 0};
        if (::poll(&p, 1, int(left)) > 0 && (p.revents & POLLIN))
            drainInput();
    }
}

void TVaComm::drainInput()
{
    const qsizetype before = m_held.size();
    // What Qt has buffered is older than what is still on the line.
    if (m_port.bytesAvailable() > 0)
        m_held.append(m_port.read(m_port.bytesAvailable()));
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(m_port.handle(), chunk, sizeof chunk)) > 0)
        m_held.append(chunk, n);
    if (m_held.size() > before)
        raiseRxCharLater();
}

qint64 TVaComm::waitingInput() const
{
    return (m_held.size() - m_heldRead) + m_port.bytesAvailable();
}

void TVaComm::raiseRxCharLater()
{
    if (m_rxQueued)
        return;
    m_rxQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rxQueued = false;
            onReadyRead();
        },
        Qt::QueuedConnection);
}

void TVaComm::failDeviceGone(const char* pattern, int code)
{
    // A vanished device would fail every later call too: close it so the error is
    // reported once and the close is logged. The port is lost, not shut: it waits for its
    // device to come back.
    if (deviceGone(code)) {
        m_watch.watch(m_openedPath);
        emit lostChanged();
        closeDevice();
    }
    throw PlatformError(systemErrorText(pattern, code), {m_openedPath, osText(code), QString()});
}

void TVaComm::onReadyRead()
{
    if (!m_port.isOpen())
        return;
    const qint64 waiting = waitingInput();
    if (waiting <= 0)
        return;
    emit OnRxChar(this, int(std::min<qint64>(waiting, INT_MAX)));
    // A handler that ended early (it raised, say) leaves bytes that no new arrival may ever
    // announce: they get their own event, after this one.
    if (m_port.isOpen() && waitingInput() > 0)
        raiseRxCharLater();
}

void TVaComm::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || m_destroying)
        return;
    // Qt keeps reporting a hung-up device as a read error many thousand times a second,
    // with a stale errno text, until the port is closed.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    m_port.clearError();
    guarded([this] { failDeviceGone(kReadError, EIO); });
}

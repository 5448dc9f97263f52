#include "tvacomm.h"

#include "devicemap.h"
#include "errordisplay.h"
#include "guard.h"
#include "platformerror.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <climits>

namespace {

// The texts the operator knows. A pattern's %1 takes the system's code, %2 its words.
constexpr char kPortOpen[] = "Can't perform this operation while port is open";
constexpr char kInvalidPort[] = "Invalid port number (COM%1)";
constexpr char kCantOpen[] = "Can't open device COM%1";
constexpr char kLineSettingsError[] = "Error writing dcb (%1), %2";
constexpr char kBuffersError[] = "Error initializing buffers (%1), %2";
constexpr char kTimeoutsError[] = "Error setting timeouts (%1), %2";
constexpr char kEventMaskError[] = " Error setting EventMask (%1), %2";
constexpr char kReadError[] = "Read error (%1), %2";
constexpr char kWriteError[] = "Write error (%1), %2";

// "Read error (5), Input/output error".
QString systemText(const char* pattern, const SerialLine::Error& error)
{
    return QString::fromLatin1(pattern).arg(error.code).arg(error.text);
}

const char* setUpPattern(SerialLine::Step step)
{
    switch (step) {
    case SerialLine::Step::LineSettings:
        return kLineSettingsError;
    case SerialLine::Step::Buffers:
        return kBuffersError;
    case SerialLine::Step::Timeouts:
        return kTimeoutsError;
    case SerialLine::Step::EventMask:
        return kEventMaskError;
    }
    return kLineSettingsError;
}

const QString kLostHint =
    QStringLiteral("ferrin waits for the device to come back and opens the port again by itself.");
const QString kWaitHint =
    QStringLiteral("ferrin waits for the device and opens the port by itself when it can.");

// The failures a device can get over by itself: it is plugged in, let go, given rights.
bool waitedFor(SerialLine::OpenFailure failure)
{
    return failure == SerialLine::OpenFailure::NotFound ||
           failure == SerialLine::OpenFailure::Busy ||
           failure == SerialLine::OpenFailure::NotPermitted;
}

} // namespace

TVaComm::TVaComm(QObject* owner) : QObject(owner)
{
    bindGuarded(&m_line, &SerialLine::readyRead, this, [this] { deliver(); });
    bindGuarded(&m_line, &SerialLine::bytesWritten, this, [this](qint64 n) { onWritten(n); });
    bindGuarded(&m_line, &SerialLine::failed, this, [this](const SerialLine::Error& error) {
        if (Active())
            fail(error.writing ? kWriteError : kReadError, error);
        else if (!m_connectingPath.isEmpty())
            connectFailed(error);
    });
    bindGuarded(&m_line, &SerialLine::connected, this, [this] { connected(); });
    // What the line says is information: the server did not do as asked, or cannot, and
    // the link goes on.
    bindGuarded(&m_line, &SerialLine::said, this, [this](const QString& text) {
        ErrorDetail detail;
        detail.source = this;
        ErrorDisplay::instance().notice(text, detail);
    });
    bindGuarded(&m_watch, &DeviceWatch::back, this, [this] { reopen(); });
}

TVaComm::~TVaComm()
{
    // What waits for output may belong to owners already gone: it is not called.
    m_pending.clear();
    m_line.close();
}

PlatformError TVaComm::portError(const QString& message, ErrorDetail detail) const
{
    detail.source = this;
    return PlatformError(message, std::move(detail));
}

void TVaComm::setPortNum(int portNum)
{
    if (Active())
        throw portError(QString::fromLatin1(kPortOpen), {});
    m_portNum = portNum;
}

void TVaComm::setBaudrate(int baudrate)
{
    if (baudrate == m_baudrate)
        return;
    m_baudrate = baudrate;
    applySettings();
}

void TVaComm::setFlowControl(TFlowControl flow)
{
    m_flowControl = flow;
    applySettings();
}

void TVaComm::applySettings()
{
    if (!Active())
        return;
    if (const SerialLine::Error error = m_line.apply(settings()))
        throw portError(systemText(kLineSettingsError, error),
                        {m_openedPath, error.text, QString()});
}

SerialLine::Settings TVaComm::settings() const
{
    SerialLine::Settings out;
    out.baudrate = m_baudrate;
    out.flow = m_flowControl == fcXonXoff  ? SerialLine::Flow::XonXoff
               : m_flowControl == fcRtsCts ? SerialLine::Flow::RtsCts
                                           : SerialLine::Flow::None;
    return out;
}

QString TVaComm::comName() const
{
    QString name = m_deviceName;
    return name.replace(QStringLiteral("%d"), QString::number(m_portNum));
}

QString TVaComm::devicePath() const
{
    return Active() ? m_openedPath : DeviceMap::devicePathFor(comName());
}

void TVaComm::Open()
{
    if (Active())
        throw portError(QString::fromLatin1(kPortOpen), {});
    endLost();
    const QString path = devicePath();
    // A number with no device is a mistake in the settings, not a device to wait for.
    if (path.isEmpty())
        throw portError(QString::fromLatin1(kInvalidPort).arg(m_portNum), {});
    const SerialLine::OpenResult result = m_line.open(path);
    if (result.later) {
        connectLater(path);
        return;
    }
    if (result.failure != SerialLine::OpenFailure::None) {
        const bool wait = waitedFor(result.failure);
        const PlatformError error = openError(path, result, wait);
        if (wait) {
            startWaiting(path);
            m_watch.reported(error.message(), error.detail().reason);
        }
        throw error;
    }
    start(path);
    emit OnOpen(this);
}

PlatformError TVaComm::openError(const QString& path, const SerialLine::OpenResult& result,
                                 bool waiting) const
{
    const QString message =
        QString::fromLatin1(result.failure == SerialLine::OpenFailure::NotFound ? kInvalidPort
                                                                                : kCantOpen)
            .arg(m_portNum);
    QString hint;
    switch (result.failure) {
    case SerialLine::OpenFailure::NotFound:
        hint = QStringLiteral("%1 means %2, which is not there.").arg(comName(), path);
        if (const QString entry = DeviceMap::entryFor(comName()); !entry.isEmpty())
            hint += QStringLiteral(" Name its device in %1.").arg(entry);
        break;
    case SerialLine::OpenFailure::Busy:
        hint = QStringLiteral("Another program holds the port.");
        break;
    case SerialLine::OpenFailure::NotPermitted:
        hint = SerialLine::notPermittedHint(path);
        break;
    default:
        break;
    }
    if (waiting)
        hint = hint.isEmpty() ? kWaitHint : hint + u' ' + kWaitHint;
    return portError(message, {path, result.error.text, hint});
}

void TVaComm::start(const QString& path)
{
    m_openedPath = path;
    m_held.clear();
    m_heldRead = 0;
    m_written = m_sent = 0;
    m_outputFull = false;
    const SerialLine::SetupResult result = m_line.setUp(settings());
    if (result.error) {
        m_line.close();
        throw portError(systemText(setUpPattern(result.step), result.error),
                        {path, result.error.text, QString()});
    }
    if (m_traffic)
        m_traffic->opened(m_trafficPort, path, m_baudrate);
    updateReading();
}

void TVaComm::setTrafficObserver(TrafficObserver* observer, int port)
{
    m_traffic = observer;
    m_trafficPort = port;
}

void TVaComm::Close()
{
    endLost();
    if (!m_connectingPath.isEmpty()) {
        m_connectingPath.clear();
        m_line.close();
    }
    closeDevice(true);
}

void TVaComm::connectLater(const QString& path)
{
    m_connectingPath = path;
    // Known now, so that the line is set before it counts as open (a serial server sets its
    // port before answering the request that opens it).
    m_line.setUp(settings());
}

void TVaComm::connected()
{
    const QString path = std::exchange(m_connectingPath, QString());
    const bool wasLost = lost();
    try {
        start(path);
    } catch (const PlatformError& e) {
        if (!wasLost)
            throw;
        m_watch.failed(e.message(), e.detail().reason);
        return;
    }
    endLost();
    if (wasLost)
        ErrorDisplay::instance().withdraw(path);
    emit OnOpen(this);
    if (wasLost)
        emit reopened();
    else
        emit openedLater();
}

void TVaComm::connectFailed(const SerialLine::Error& error)
{
    const QString path = std::exchange(m_connectingPath, QString());
    const PlatformError failure = openError(path, {SerialLine::OpenFailure::Other, error}, true);
    // Tried again once a second, as a device that went away is, and said once.
    if (lost()) {
        m_watch.failed(failure.message(), error.text);
        return;
    }
    startWaiting(path);
    m_watch.reported(failure.message(), error.text);
    throw failure;
}

void TVaComm::closeDevice(bool drain)
{
    if (!Active())
        return;
    // Of what the system holds, only bytes written since the opening are ours to report.
    const qint64 dropped = drain ? std::min(drainOutput(), m_sent) : 0;
    // What the peer held until now never leaves: the line drops it as it closes.
    if (m_traffic && m_line.bytesToWrite() > 0)
        m_traffic->notSent(m_trafficPort, m_line.bytesToWrite());
    m_line.close();
    m_held.clear();
    m_heldRead = 0;
    m_outputFull = false;
    // In the order they were written: what the system held came before what waited here.
    if (dropped > 0)
        emit outputDropped(dropped);
    settlePending(false);
    emit OnClose(this);
}

qint64 TVaComm::drainOutput()
{
    // Polled: the systems' own waits for it (tcdrain, FlushFileBuffers) have no time limit.
    // The line's flow control still acts meanwhile, so a peer's XON lets the bytes go.
    const QDeadlineTimer deadline(DrainMs);
    qint64 held = m_line.heldBySystem();
    while (held > 0 && !deadline.hasExpired()) {
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(5, deadline.remainingTime())));
        held = m_line.heldBySystem();
    }
    return held;
}

void TVaComm::startWaiting(const QString& path)
{
    m_watch.watch(path);
    emit lostChanged();
}

void TVaComm::endLost()
{
    if (!m_watch.watching())
        return;
    m_watch.stop();
    emit lostChanged();
}

void TVaComm::unplug()
{
    if (unplugged())
        return;
    const QString path = !m_connectingPath.isEmpty() ? m_connectingPath
                         : Active()                  ? m_openedPath
                                                     : m_watch.path();
    if (!m_connectingPath.isEmpty()) {
        m_connectingPath.clear();
        m_line.close();
        if (!lost())
            startWaiting(path);
    } else if (Active()) {
        // The way a hang-up goes: lost first, then closed without the drain a device that is
        // gone could not do.
        startWaiting(path);
        closeDevice(false);
    } else if (!lost()) {
        throw portError(QStringLiteral("%1 is not open").arg(comName()), {});
    }
    m_watch.hold(true);
    ErrorDetail detail;
    detail.source = this;
    detail.devicePath = path;
    ErrorDisplay::instance().notice(QStringLiteral("%1 unplugged on request").arg(comName()),
                                    detail);
}

void TVaComm::plug()
{
    if (!unplugged())
        throw portError(QStringLiteral("%1 is not unplugged").arg(comName()), {});
    m_watch.hold(false);
    m_watch.checkNow();
}

void TVaComm::reopen()
{
    // A connection under way ends by itself, one way or the other.
    if (!m_connectingPath.isEmpty())
        return;
    const QString path = m_watch.path();
    const SerialLine::OpenResult result = m_line.open(path);
    if (result.later) {
        connectLater(path);
        return;
    }
    try {
        if (result.failure != SerialLine::OpenFailure::None)
            throw openError(path, result, true);
        start(path);
    } catch (const PlatformError& e) {
        // Back but not usable yet (busy, no permission): the operator has heard of the
        // trouble already, so no box; the next check tries again.
        m_watch.failed(e.message(), e.detail().reason);
        return;
    }
    endLost();
    // What the boxes said about the device is over.
    ErrorDisplay::instance().withdraw(path);
    emit OnOpen(this);
    emit reopened();
}

void TVaComm::fail(const char* pattern, const SerialLine::Error& error)
{
    // A vanished device would fail every later call too: close it so the error is
    // reported once and the close is logged. The port is lost, not shut: it waits for its
    // device to come back.
    const QString path = m_openedPath;
    if (error.deviceGone) {
        startWaiting(path);
        closeDevice(false);
    }
    throw portError(systemText(pattern, error),
                    {path, error.text, error.deviceGone ? kLostHint : QString()});
}

void TVaComm::takeInput()
{
    m_held.clear();
    m_heldRead = 0;
    const SerialLine::Error error = m_line.read(m_held, InputChunk);
    // What came before a hang-up came off the line all the same.
    if (m_traffic && !m_held.isEmpty())
        m_traffic->received(m_trafficPort, m_held);
    if (error)
        fail(kReadError, error);
}

bool TVaComm::ReadChar(char& byte)
{
    if (!Active())
        return false;
    if (waitingInput() == 0) {
        takeInput();
        if (waitingInput() == 0)
            return false;
    }
    byte = m_held.at(m_heldRead++);
    if (m_heldRead == m_held.size()) {
        m_held.clear();
        m_heldRead = 0;
        updateReading();
    }
    return true;
}

void TVaComm::deliver()
{
    if (!Active())
        return;
    // One receive event at a time: a handler that lets events run (a pause) is not
    // entered again; what came meanwhile gets its own event after it.
    if (m_inRxChar) {
        m_rxAgain = true;
        m_line.setReading(false);
        return;
    }
    if (waitingInput() == 0)
        takeInput();
    if (waitingInput() > 0) {
        m_inRxChar = true;
        emit OnRxChar(this, int(std::min<qint64>(waitingInput(), INT_MAX)));
        m_inRxChar = false;
    }
    // A handler that ended early (it raised, say) leaves bytes that no new arrival may ever
    // announce: they get their own event, after this one.
    if (Active() && (waitingInput() > 0 || m_rxAgain))
        raiseRxCharLater();
    m_rxAgain = false;
    updateReading();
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
            guarded([this] { deliver(); });
        },
        Qt::QueuedConnection);
}

void TVaComm::updateReading()
{
    // The line is read only when what the port holds has been taken, and not while the
    // output queue is full or the owner holds it: then the device's own buffer fills and
    // holds the peer.
    m_line.setReading(Active() && waitingInput() == 0 && !m_outputFull && !m_inputHeld);
}

void TVaComm::holdInput(bool held)
{
    m_inputHeld = held;
    updateReading();
}

bool TVaComm::WriteChar(char byte, std::function<void(bool sent)> done, TrafficMark mark)
{
    std::function<void(qsizetype, bool)> report;
    if (done)
        report = [done = std::move(done)](qsizetype, bool sent) { done(sent); };
    return Write(QByteArray(1, byte), std::move(report), mark) == 1;
}

qint64 TVaComm::Write(const QByteArray& bytes, std::function<void(qsizetype, bool)> done,
                      TrafficMark mark)
{
    const qsizetype count = bytes.size();
    if (!Active()) {
        if (done)
            QMetaObject::invokeMethod(
                this,
                [done = std::move(done), count] {
                    for (qsizetype i = 0; i < count; ++i)
                        guarded([&] { done(i, false); });
                },
                Qt::QueuedConnection);
        return 0;
    }
    SerialLine::Error error;
    const qint64 sent = m_line.write(bytes, error);
    if (sent < 0) {
        // The bytes that failed are said not sent first, as anything else the port had to
        // drop is, and before the close a hang-up brings.
        if (done)
            for (qsizetype i = 0; i < count; ++i)
                guarded([&] { done(i, false); });
        fail(kWriteError, error);
    }
    if (m_traffic)
        m_traffic->written(m_trafficPort, bytes, sent, mark);
    const qint64 before = m_written;
    m_written += count;
    // The line takes bytes at once only when nothing waits before them.
    if (sent > 0)
        m_sent = before + sent;
    if (done)
        for (qsizetype i = qsizetype(sent); i < count; ++i)
            m_pending.push_back({before + i + 1, [done, i](bool ok) { done(i, ok); }});
    if (!m_outputFull && waitingOutput() >= OutputBound) {
        m_outputFull = true;
        updateReading();
    }
    return sent;
}

qint64 TVaComm::waitingOutput() const
{
    return m_line.bytesToWrite();
}

void TVaComm::onWritten(qint64 count)
{
    m_sent += count;
    if (m_traffic)
        m_traffic->wentOut(m_trafficPort, count);
    while (!m_pending.empty() && m_pending.front().position <= m_sent) {
        const std::function<void(bool)> done = std::move(m_pending.front().done);
        m_pending.pop_front();
        guarded([&] { done(true); });
    }
    if (m_outputFull && waitingOutput() <= OutputBound / 2) {
        m_outputFull = false;
        updateReading();
    }
}

void TVaComm::settlePending(bool sent)
{
    std::deque<Pending> pending;
    pending.swap(m_pending);
    for (const Pending& p : pending)
        guarded([&] { p.done(sent); });
}

#include "networkline.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// The code of a failure in what the server says rather than in a system call: Linux's EPROTO.
constexpr int kProtocolError = 71;

LineTypes::Error protocolError(const QString& text)
{
    return {kProtocolError, text, false, false};
}

quint8 controlFor(LineTypes::Flow flow)
{
    switch (flow) {
    case LineTypes::Flow::XonXoff:
        return ComPort::Control::XonXoff;
    case LineTypes::Flow::RtsCts:
        return ComPort::Control::Hardware;
    case LineTypes::Flow::None:
        break;
    }
    return ComPort::Control::NoFlowControl;
}

QString controlName(quint8 control)
{
    switch (control) {
    case ComPort::Control::XonXoff:
        return QStringLiteral("XON/XOFF flow control");
    case ComPort::Control::Hardware:
        return QStringLiteral("hardware flow control");
    case ComPort::Control::NoFlowControl:
        return QStringLiteral("no flow control");
    }
    return QStringLiteral("control %1").arg(control);
}

// What an answer's value says, in the words of what was asked.
QString valueText(quint8 command, const QByteArray& value)
{
    if (command == ComPort::SetBaudRate) {
        if (const std::optional<quint32> baud = ComPort::baudRateOf(value))
            return QStringLiteral("%1 baud").arg(*baud);
    }
    if (value.size() != 1)
        return QString::fromLatin1(value.toHex(' '));
    const quint8 byte = quint8(value[0]);
    switch (command) {
    case ComPort::SetDataSize:
        return QStringLiteral("%1 data bits").arg(byte);
    case ComPort::SetParity:
        return byte == ComPort::Parity::None ? QStringLiteral("no parity")
                                             : QStringLiteral("parity %1").arg(byte);
    case ComPort::SetStopSize:
        return byte == ComPort::StopSize::One ? QStringLiteral("1 stop bit")
                                              : QStringLiteral("stop size %1").arg(byte);
    case ComPort::SetControl:
        return controlName(byte);
    default:
        return QString::number(byte);
    }
}

} // namespace

NetworkLine::NetworkLine(QObject* parent) : LineKind(parent)
{
    m_negotiationTimer.setSingleShot(true);
    m_negotiationTimer.setInterval(NegotiationMs);
    connect(&m_negotiationTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting)
            failOpening(protocolError(
                QStringLiteral("no connection within %1 s").arg(NegotiationMs / 1000)));
        else if (m_state == State::Negotiating)
            failOpening(protocolError(
                QStringLiteral("the server did not agree to RFC 2217 within %1 s (is it a raw "
                               "TCP port? then name it socket://)")
                    .arg(NegotiationMs / 1000)));
    });
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(AnswerMs);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] { answersDue(); });
    m_nulTimer.setSingleShot(true);
    m_nulTimer.setInterval(BreakNoticeMs);
    connect(&m_nulTimer, &QTimer::timeout, this, [this] { releaseNul(); });
}

NetworkLine::~NetworkLine()
{
    close();
}

bool NetworkLine::opening() const
{
    return m_state == State::Connecting || m_state == State::Negotiating ||
           m_state == State::Purging;
}

QString NetworkLine::name() const
{
    return m_path;
}

LineTypes::OpenResult NetworkLine::open(const QString& path)
{
    close();
    QString problem;
    const std::optional<NetworkAddress> address = NetworkAddress::parse(path, problem);
    if (!address)
        return {OpenFailure::Other, protocolError(problem)};
    m_address = *address;
    m_path = path;
    NetSocket::Error error;
    m_handle = NetSocket::connectTo(m_address.host, m_address.port, error);
    if (m_handle == NetSocket::NoHandle)
        return {OpenFailure::Other, {error.code, error.text, false, false}};
    m_state = State::Connecting;
    m_codec = TelnetCodec();
    m_readNotifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { onWritable(); });
    m_negotiationTimer.start();
    OpenResult result;
    result.later = true;
    return result;
}

void NetworkLine::connectDone()
{
    if (const NetSocket::Error error = NetSocket::connectResult(m_handle)) {
        failOpening({error.code, error.text, false, false});
        return;
    }
    NetSocket::keepAlive(m_handle);
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(true);
    if (!rfc2217()) {
        m_negotiationTimer.stop();
        m_state = State::Open;
        emit connected();
        return;
    }
    m_state = State::Negotiating;
    queueWire(m_codec.start(), 0);
    checkNegotiation();
}

void NetworkLine::checkNegotiation()
{
    if (m_codec.comPortRefused()) {
        failOpening(protocolError(QStringLiteral("the server refuses RFC 2217 (COM-PORT-OPTION); "
                                                 "for a raw TCP port use socket://")));
        return;
    }
    if (!m_codec.comPortAgreed() || !m_codec.settled())
        return;
    m_negotiationTimer.stop();
    if (m_settings)
        sendAllSettings();
    // What the server had from an earlier client is not ours to read or send, nor is what
    // it says before it serves us: a busy ser2net agrees to Telnet, says "Port already in
    // use" and hangs up. The port opens on the purge's answer.
    m_state = State::Purging;
    command(ComPort::PurgeData, QByteArray(1, char(ComPort::Purge::Both)),
            QStringLiteral("purge of both directions"));
}

void NetworkLine::openNow()
{
    m_state = State::Open;
    m_heardOpening.clear();
    emit connected();
}

void NetworkLine::failOpening(const Error& error)
{
    close();
    emit failed(error);
}

void NetworkLine::lostOpening(Error error)
{
    // A server that spoke before it hung up said why; the system's words are incidental.
    QString words;
    for (const QByteArray& line : m_heardOpening.split('\n')) {
        const QString text = QString::fromLatin1(line).simplified();
        if (!text.isEmpty() &&
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); }))
            words = text.left(80);
    }
    if (!words.isEmpty())
        error.text = QStringLiteral("the server said \"%1\"").arg(words);
    failOpening(error);
}

void NetworkLine::failOpen(const Error& error)
{
    Error gone = error;
    gone.deviceGone = true;
    // Said once: nothing more is read or written until it is opened again.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    emit failed(gone);
}

LineTypes::SetupResult NetworkLine::setUp(const Settings& settings)
{
    const bool sentAlready = m_settingsSent && m_settings &&
                             m_settings->baudrate == settings.baudrate &&
                             m_settings->flow == settings.flow;
    m_settings = settings;
    if (!rfc2217()) {
        if (isOpen())
            emit said(QStringLiteral("%1 carries the bytes alone: the server's port keeps its "
                                     "own rate and flow control")
                          .arg(m_path));
        return {};
    }
    // Given while the line opens, they go before the purge whose answer opens it, so the
    // server's port is set before anything is said on it.
    if (isOpen() && !sentAlready)
        sendAllSettings();
    return {};
}

void NetworkLine::sendAllSettings()
{
    sendSettings(*m_settings);
    // The line states that spoil a byte are to be told. Not every server answers this one
    // (ser2net does not), so no answer is waited for.
    queueWire(TelnetCodec::comPortCommand(ComPort::SetLineStateMask,
                                          QByteArray(1, char(ComPort::LineState::Errors))),
              0);
    m_settingsSent = true;
}

LineTypes::Error NetworkLine::apply(const Settings& settings)
{
    if (rfc2217() && isOpen())
        sendSettings(settings);
    return {};
}

void NetworkLine::sendSettings(const Settings& settings)
{
    command(ComPort::SetBaudRate, ComPort::baudRateValue(quint32(settings.baudrate)),
            QStringLiteral("rate"));
    command(ComPort::SetDataSize, QByteArray(1, char(8)), QStringLiteral("data size"));
    command(ComPort::SetParity, QByteArray(1, char(ComPort::Parity::None)),
            QStringLiteral("parity"));
    command(ComPort::SetStopSize, QByteArray(1, char(ComPort::StopSize::One)),
            QStringLiteral("stop size"));
    command(ComPort::SetControl, QByteArray(1, char(controlFor(settings.flow))),
            QStringLiteral("flow control"));
}

void NetworkLine::command(quint8 command, const QByteArray& value, const QString& what)
{
    queueWire(TelnetCodec::comPortCommand(command, value), 0);
    // A newer request of the same kind replaces the one still unanswered.
    m_expected.erase(std::remove_if(m_expected.begin(), m_expected.end(),
                                    [&](const Expected& e) { return e.command == command; }),
                     m_expected.end());
    m_expected.push_back({command, value, what});
    if (!m_answerTimer.isActive())
        m_answerTimer.start();
}

void NetworkLine::answersDue()
{
    const bool purging = m_state == State::Purging;
    // A server that does not answer a request costs a line, never the link.
    for (const Expected& expected : std::exchange(m_expected, {})) {
        emit said(QStringLiteral("%1 did not answer the request for %2 (%3) within %4 s")
                      .arg(m_path, expected.what, valueText(expected.command, expected.value))
                      .arg(AnswerMs / 1000));
    }
    if (purging)
        openNow();
}

void NetworkLine::close()
{
    if (m_state == State::Closed)
        return;
    // Gone once control is back in the event loop: close() may come from a notifier's own
    // activation (a failed connect, a dropped connection).
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_readNotifier, &m_writeNotifier}) {
        (*notifier)->setEnabled(false);
        notifier->release()->deleteLater();
    }
    NetSocket::close(m_handle);
    m_handle = NetSocket::NoHandle;
    m_state = State::Closed;
    m_negotiationTimer.stop();
    m_answerTimer.stop();
    m_expected.clear();
    m_input.clear();
    m_wire.clear();
    m_wireDone = 0;
    m_wireTotal = m_wireSent = 0;
    m_marks.clear();
    m_suspended = false;
    m_heldData.clear();
    m_binaryWarned = false;
    m_nulTimer.stop();
    m_nulHeld = false;
    m_heardOpening.clear();
    m_settings.reset();
    m_settingsSent = false;
}

void NetworkLine::onReadable()
{
    char buffer[4096];
    NetSocket::Error error;
    const qint64 n = NetSocket::receive(m_handle, buffer, sizeof buffer, error);
    if (n < 0) {
        const Error lost{error.code, error.text, true, false};
        if (opening())
            lostOpening(lost);
        else
            failOpen(lost);
        return;
    }
    if (n > 0)
        receive(QByteArrayView(buffer, n));
}

void NetworkLine::receive(QByteArrayView bytes)
{
    QByteArray data;
    if (!rfc2217()) {
        data = bytes.toByteArray();
    } else {
        if (std::exchange(m_nulHeld, false)) {
            m_nulTimer.stop();
            data.append('\0');
        }
        QByteArray reply;
        std::vector<TelnetCodec::Notice> notices;
        m_codec.receive(bytes, data, reply, notices);
        const bool wasOpening = opening();
        if (wasOpening && m_heardOpening.size() < 1024)
            m_heardOpening.append(data);
        if (!reply.isEmpty())
            queueWire(reply, 0);
        qsizetype dropped = 0;
        for (const TelnetCodec::Notice& notice : notices)
            handle(notice, data, dropped);
        if (m_state == State::Negotiating)
            checkNegotiation();
        if (m_state != State::Open)
            return;
        if (wasOpening) {
            openNow();
            if (m_state != State::Open)
                return;
        }
        // A break reads as a NUL, and its notice may come in the next segments.
        if (data.endsWith('\0')) {
            data.chop(1);
            m_nulHeld = true;
            m_nulTimer.start();
        }
        if (!m_codec.binaryAgreed() && m_codec.binaryRefused() && !m_binaryWarned) {
            m_binaryWarned = true;
            emit said(QStringLiteral("%1 refuses binary transmission: bytes may be changed on "
                                     "the way")
                          .arg(m_path));
        }
    }
    if (data.isEmpty())
        return;
    m_input.append(data);
    updateReadNotifier();
    announceNow();
}

void NetworkLine::handle(const TelnetCodec::Notice& notice, QByteArray& data, qsizetype& dropped)
{
    using Kind = TelnetCodec::Notice::Kind;
    switch (notice.kind) {
    case Kind::Answer: {
        const auto expected =
            std::find_if(m_expected.begin(), m_expected.end(),
                         [&](const Expected& e) { return e.command == notice.command; });
        if (expected == m_expected.end())
            return;
        if (notice.command == ComPort::PurgeData && m_state == State::Purging) {
            // Only what comes after the answer is ours.
            data.remove(0, notice.dataOffset - dropped);
            dropped = notice.dataOffset;
            m_state = State::Open;
        }
        if (notice.value != expected->value) {
            emit said(QStringLiteral("%1 set %2 for the %3 asked as %4")
                          .arg(m_path, valueText(notice.command, notice.value), expected->what,
                               valueText(notice.command, expected->value)));
        }
        m_expected.erase(expected);
        if (m_expected.empty())
            m_answerTimer.stop();
        return;
    }
    case Kind::LineState: {
        // As on a local line, a byte that came with a break, a framing or a parity error is
        // not the peer's: the server reports it just after passing it on.
        const quint8 bits = notice.value.isEmpty() ? 0 : quint8(notice.value[0]);
        const quint8 broken = ComPort::LineState::Break | ComPort::LineState::FramingError |
                              ComPort::LineState::ParityError;
        const qsizetype at = notice.dataOffset - dropped - 1;
        if ((bits & broken) && at >= 0 && at < data.size()) {
            data.remove(at, 1);
            ++dropped;
        }
        return;
    }
    case Kind::SuspendOutput:
        m_suspended = true;
        return;
    case Kind::ResumeOutput:
        if (!m_suspended)
            return;
        m_suspended = false;
        if (!m_heldData.isEmpty()) {
            const QByteArray held = std::exchange(m_heldData, {});
            QByteArray wire;
            TelnetCodec::appendData(wire, held);
            queueWire(wire, held.size());
        }
        return;
    case Kind::ModemState:
        return;
    }
}

void NetworkLine::releaseNul()
{
    if (!std::exchange(m_nulHeld, false))
        return;
    m_input.append('\0');
    updateReadNotifier();
    announceNow();
}

void NetworkLine::announceNow()
{
    // From the connection's own readiness or a timer, never from within a call of the
    // port's: the port may read at once.
    if (m_reading && !m_input.isEmpty() && isOpen())
        emit readyRead();
}

LineTypes::Error NetworkLine::read(QByteArray& into, qsizetype max)
{
    const qsizetype n = std::min(max, m_input.size());
    into.append(m_input.constData(), n);
    m_input.remove(0, n);
    updateReadNotifier();
    return {};
}

void NetworkLine::setReading(bool on)
{
    m_reading = on;
    updateReadNotifier();
    if (on)
        announceInput();
}

void NetworkLine::updateReadNotifier()
{
    // Read whether or not the port takes data now, so that the server's requests and its
    // hang-up are seen; a full input holds the server by TCP, as a full tty holds a peer.
    if (m_readNotifier && m_state != State::Connecting)
        m_readNotifier->setEnabled(m_input.size() < InputBound);
}

void NetworkLine::announceInput()
{
    if (m_announceQueued || m_input.isEmpty() || !m_reading)
        return;
    // Later, never from within a call of the port's own: it reads in its handler.
    m_announceQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announceQueued = false;
            if (m_reading && !m_input.isEmpty() && isOpen())
                emit readyRead();
        },
        Qt::QueuedConnection);
}

qint64 NetworkLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    if (!isOpen())
        return 0;
    if (m_suspended) {
        m_heldData.append(bytes);
        return 0;
    }
    QByteArray wire;
    if (rfc2217())
        TelnetCodec::appendData(wire, bytes);
    else
        wire = bytes;
    // Bytes go out in order: only when nothing waits do these go at once.
    if (m_wireDone == m_wire.size()) {
        NetSocket::Error sendError;
        const qint64 n = NetSocket::send(m_handle, wire.constData(), wire.size(), sendError);
        if (n < 0) {
            error = {sendError.code, sendError.text, true, false};
            return -1;
        }
        m_wireTotal += n;
        m_wireSent += n;
        if (n == wire.size())
            return bytes.size();
        wire.remove(0, n);
    }
    m_wire.append(wire);
    m_wireTotal += wire.size();
    m_marks.push_back({m_wireTotal, bytes.size()});
    m_writeNotifier->setEnabled(true);
    return 0;
}

void NetworkLine::queueWire(const QByteArray& bytes, qint64 dataBytes)
{
    if (bytes.isEmpty())
        return;
    m_wire.append(bytes);
    m_wireTotal += bytes.size();
    if (dataBytes > 0)
        m_marks.push_back({m_wireTotal, dataBytes});
    sendWire();
}

void NetworkLine::onWritable()
{
    if (m_state == State::Connecting) {
        connectDone();
        return;
    }
    sendWire();
}

void NetworkLine::sendWire()
{
    if (m_state == State::Connecting || m_handle == NetSocket::NoHandle)
        return;
    while (m_wireDone < m_wire.size()) {
        NetSocket::Error error;
        const qint64 n = NetSocket::send(m_handle, m_wire.constData() + m_wireDone,
                                         m_wire.size() - m_wireDone, error);
        if (n < 0) {
            const Error failure{error.code, error.text, true, true};
            if (opening())
                lostOpening(failure);
            else
                failOpen(failure);
            return;
        }
        if (n == 0)
            break;
        m_wireDone += n;
        m_wireSent += n;
    }
    if (m_wireDone == m_wire.size()) {
        m_wire.clear();
        m_wireDone = 0;
    }
    m_writeNotifier->setEnabled(m_wireDone < m_wire.size());
    qint64 gone = 0;
    while (!m_marks.empty() && m_marks.front().wireEnd <= m_wireSent) {
        gone += m_marks.front().dataBytes;
        m_marks.pop_front();
    }
    if (gone > 0)
        emit bytesWritten(gone);
}

qint64 NetworkLine::bytesToWrite() const
{
    qint64 waiting = m_heldData.size();
    for (const Mark& mark : m_marks)
        waiting += mark.dataBytes;
    return waiting;
}

qint64 NetworkLine::systemOutputQueue() const
{
    return m_handle == NetSocket::NoHandle ? 0 : NetSocket::unsent(m_handle);
}

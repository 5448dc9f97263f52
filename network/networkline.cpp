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
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] { stepTimedOut(); });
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
    return m_state != State::Closed && m_state != State::Open;
}

LineTypes::OpenResult NetworkLine::open(const QString& path)
{
    close();
    m_c = Connection();
    QString problem;
    const std::optional<NetworkAddress> address = NetworkAddress::parse(path, problem);
    if (!address)
        return {OpenFailure::Other, protocolError(problem)};
    m_address = *address;
    m_path = path;
    m_state = State::Resolving;
    const quint64 generation = m_generation;
    m_c.lookup = NameLookup::start(this, m_address.host, m_address.port,
                                   [this, generation](std::vector<NetSocket::Address> addresses,
                                                      const NetSocket::Error& error) {
                                       if (generation == m_generation)
                                           lookedUp(std::move(addresses), error);
                                   });
    OpenResult result;
    result.later = true;
    return result;
}

void NetworkLine::lookedUp(std::vector<NetSocket::Address> addresses, const NetSocket::Error& error)
{
    if (addresses.empty()) {
        // A name that does not resolve now may tomorrow (a name server that is down, a host
        // not yet named): the port is waited for as for a server that refused.
        failOpening({error.code ? error.code : kProtocolError, error.text, false, false});
        return;
    }
    m_c.addresses = std::move(addresses);
    connectNext();
}

void NetworkLine::connectNext()
{
    // Each address in turn: "localhost" is ::1 first on many systems, and a server may
    // listen on 127.0.0.1 only.
    while (m_c.nextAddress < m_c.addresses.size()) {
        NetSocket::Error error;
        const NetSocket::Handle handle =
            NetSocket::connectTo(m_c.addresses[m_c.nextAddress++], error);
        if (handle == NetSocket::NoHandle) {
            m_c.lastFailure = {error.code, error.text, false, false};
            continue;
        }
        m_c.handle = handle;
        m_c.readNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
        m_c.readNotifier->setEnabled(false);
        connect(m_c.readNotifier.get(), &QSocketNotifier::activated, this,
                [this] { onReadable(); });
        m_c.writeNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write);
        connect(m_c.writeNotifier.get(), &QSocketNotifier::activated, this,
                [this] { onWritable(); });
        m_state = State::Connecting;
        m_c.connecting.start();
        m_stepTimer.start(ConnectMs);
        return;
    }
    failOpening(m_c.lastFailure);
}

void NetworkLine::dropSocket()
{
    // Gone once control is back in the event loop: this may come from a notifier's own
    // activation (a failed connect, a dropped connection).
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_c.readNotifier, &m_c.writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (m_c.handle != NetSocket::NoHandle)
        NetSocket::close(m_c.handle);
    m_c.handle = NetSocket::NoHandle;
}

void NetworkLine::stepTimedOut()
{
    switch (m_state) {
    case State::Connecting:
        m_c.lastFailure =
            protocolError(QStringLiteral("no connection within %1 s").arg(ConnectMs / 1000));
        dropSocket();
        connectNext();
        return;
    case State::Negotiating:
        failOpening(protocolError(
            QStringLiteral("the server did not agree to RFC 2217 within %1 s (is it a raw "
                           "TCP port? then name it socket://)")
                .arg(NegotiationMs / 1000)));
        return;
    case State::Settling:
        openNow();
        return;
    default:
        return;
    }
}

void NetworkLine::connectDone()
{
    if (const NetSocket::Error error = NetSocket::connectResult(m_c.handle)) {
        m_c.lastFailure = {error.code, error.text, false, false};
        dropSocket();
        connectNext();
        return;
    }
    NetSocket::keepAlive(m_c.handle);
    if (!rfc2217()) {
        m_state = State::Settling;
        updateNotifiers();
        // The server's words come about a round trip after its accept.
        m_stepTimer.start(SettleMs + int(std::min<qint64>(m_c.connecting.elapsed(), ConnectMs)));
        return;
    }
    m_state = State::Negotiating;
    m_stepTimer.start(NegotiationMs);
    updateNotifiers();
    const quint64 generation = m_generation;
    queueWire(m_c.codec.start(), 0);
    if (generation == m_generation)
        checkNegotiation();
}

void NetworkLine::checkNegotiation()
{
    if (m_c.codec.comPortRefused()) {
        failOpening(protocolError(QStringLiteral("the server refuses RFC 2217 (COM-PORT-OPTION); "
                                                 "for a raw TCP port use socket://")));
        return;
    }
    if (!m_c.codec.comPortAgreed() || !m_c.codec.settled())
        return;
    m_stepTimer.stop();
    const quint64 generation = m_generation;
    if (m_c.settings)
        sendAllSettings();
    if (generation != m_generation)
        return;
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
    m_stepTimer.stop();
    m_c.heardOpening.clear();
    const quint64 generation = m_generation;
    emit connected();
    // What a raw port's server sent while it settled is the device's.
    if (generation == m_generation)
        announceInput();
}

void NetworkLine::fail(const NetSocket::Error& error, bool writing)
{
    Error lost{error.code, error.text, true, writing};
    if (!opening()) {
        failOpen(lost);
        return;
    }
    // Closed or reset, as it happens to meet our bytes on the way: the same end for the
    // operator, said in the same words so that it is said once.
    if (error.ended)
        lost.text = NetSocket::closedByServer();
    lostOpening(lost);
}

void NetworkLine::failOpening(Error error)
{
    close();
    emit failed(error);
}

void NetworkLine::lostOpening(Error error)
{
    // A server that spoke before it hung up said why, and what it said may still wait to be
    // read when a write finds the connection gone; the system's words are incidental.
    char buffer[1024];
    NetSocket::Error ignored;
    for (qint64 n = 0; m_c.heardOpening.size() < 1024 && m_c.handle != NetSocket::NoHandle &&
                       (n = NetSocket::receive(m_c.handle, buffer, sizeof buffer, ignored)) > 0;) {
        if (!rfc2217()) {
            m_c.heardOpening.append(buffer, n);
            continue;
        }
        QByteArray data;
        QByteArray reply;
        std::vector<TelnetCodec::Notice> notices;
        m_c.codec.receive(QByteArrayView(buffer, n), data, reply, notices);
        m_c.heardOpening.append(data);
    }
    QString words;
    for (const QByteArray& line : m_c.heardOpening.split('\n')) {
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
    if (m_c.failed)
        return;
    Error gone = error;
    gone.deviceGone = true;
    // Said once: nothing more is read, written or timed on this connection; the port
    // closes it.
    m_c.failed = true;
    ++m_generation;
    updateNotifiers();
    m_answerTimer.stop();
    m_nulTimer.stop();
    emit failed(gone);
}

LineTypes::SetupResult NetworkLine::setUp(const Settings& settings)
{
    const bool sentAlready = m_c.settingsSent && m_c.settings &&
                             m_c.settings->baudrate == settings.baudrate &&
                             m_c.settings->flow == settings.flow;
    m_c.settings = settings;
    if (!rfc2217()) {
        if (isOpen() && m_saidBytesAlone != m_path) {
            m_saidBytesAlone = m_path;
            emit said(QStringLiteral("%1 carries the bytes alone: the server's port keeps its "
                                     "own rate and flow control")
                          .arg(m_path));
        }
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
    const quint64 generation = m_generation;
    sendSettings(*m_c.settings);
    if (generation != m_generation)
        return;
    // The line states that spoil a byte are to be told. Not every server answers this one
    // (ser2net does not), so no answer is waited for.
    queueWire(TelnetCodec::comPortCommand(ComPort::SetLineStateMask,
                                          QByteArray(1, char(ComPort::LineState::Errors))),
              0);
    m_c.settingsSent = true;
}

LineTypes::Error NetworkLine::apply(const Settings& settings)
{
    if (rfc2217() && isOpen())
        sendSettings(settings);
    return {};
}

void NetworkLine::sendSettings(const Settings& settings)
{
    const quint64 generation = m_generation;
    const std::pair<quint8, QByteArray> requests[] = {
        {ComPort::SetBaudRate, ComPort::baudRateValue(quint32(settings.baudrate))},
        {ComPort::SetDataSize, QByteArray(1, char(8))},
        {ComPort::SetParity, QByteArray(1, char(ComPort::Parity::None))},
        {ComPort::SetStopSize, QByteArray(1, char(ComPort::StopSize::One))},
        {ComPort::SetControl, QByteArray(1, char(controlFor(settings.flow)))},
    };
    const QString names[] = {QStringLiteral("rate"), QStringLiteral("data size"),
                             QStringLiteral("parity"), QStringLiteral("stop size"),
                             QStringLiteral("flow control")};
    for (size_t i = 0; i < std::size(requests) && generation == m_generation; ++i)
        command(requests[i].first, requests[i].second, names[i]);
}

void NetworkLine::command(quint8 command, const QByteArray& value, const QString& what)
{
    if (m_state == State::Closed || m_c.failed)
        return;
    // A newer request of the same kind replaces the one still unanswered.
    m_c.expected.erase(std::remove_if(m_c.expected.begin(), m_c.expected.end(),
                                      [&](const Expected& e) { return e.command == command; }),
                       m_c.expected.end());
    m_c.expected.push_back({command, value, what});
    if (!m_answerTimer.isActive())
        m_answerTimer.start();
    queueWire(TelnetCodec::comPortCommand(command, value), 0);
}

void NetworkLine::answersDue()
{
    const bool purging = m_state == State::Purging;
    const quint64 generation = m_generation;
    // A server that does not answer a request costs a line, never the link.
    for (const Expected& expected : std::exchange(m_c.expected, {})) {
        emit said(QStringLiteral("%1 did not answer the request for %2 (%3) within %4 s")
                      .arg(m_path, expected.what, valueText(expected.command, expected.value))
                      .arg(AnswerMs / 1000));
        if (generation != m_generation)
            return;
    }
    if (purging)
        openNow();
}

void NetworkLine::close()
{
    if (m_state == State::Closed)
        return;
    ++m_generation;
    if (m_c.lookup)
        m_c.lookup->cancel();
    dropSocket();
    m_state = State::Closed;
    m_stepTimer.stop();
    m_answerTimer.stop();
    m_nulTimer.stop();
    m_c = Connection();
}

void NetworkLine::onReadable()
{
    char buffer[4096];
    NetSocket::Error error;
    const qint64 n = NetSocket::receive(m_c.handle, buffer, sizeof buffer, error);
    if (n < 0)
        fail(error, false);
    else if (n > 0)
        receive(QByteArrayView(buffer, n));
}

void NetworkLine::receive(QByteArrayView bytes)
{
    const quint64 generation = m_generation;
    const bool wasOpening = opening();
    QByteArray data;
    if (!rfc2217()) {
        data = bytes.toByteArray();
        if (m_state == State::Settling) {
            if (m_c.heardOpening.size() < 1024)
                m_c.heardOpening.append(data);
            m_c.input.append(data);
            updateNotifiers();
            return;
        }
    } else {
        if (std::exchange(m_c.nulHeld, false)) {
            m_nulTimer.stop();
            data.append('\0');
        }
        QByteArray reply;
        std::vector<TelnetCodec::Notice> notices;
        m_c.codec.receive(bytes, data, reply, notices);
        if (wasOpening && m_c.heardOpening.size() < 1024)
            m_c.heardOpening.append(data);
        queueWire(reply, 0);
        qsizetype dropped = 0;
        for (const TelnetCodec::Notice& notice : notices) {
            if (generation != m_generation)
                return;
            handle(notice, data, dropped);
        }
        if (generation == m_generation && m_state == State::Negotiating)
            checkNegotiation();
        if (generation != m_generation || m_state != State::Open)
            return;
        if (wasOpening) {
            openNow();
            if (generation != m_generation || m_state != State::Open)
                return;
        }
        // A break reads as a NUL, and its notice may come in the next segments.
        if (data.endsWith('\0')) {
            data.chop(1);
            m_c.nulHeld = true;
            m_nulTimer.start();
        }
        if (!m_c.codec.binaryAgreed() && m_c.codec.binaryRefused() && !m_c.binaryWarned) {
            m_c.binaryWarned = true;
            emit said(QStringLiteral("%1 refuses binary transmission: bytes may be changed on "
                                     "the way")
                          .arg(m_path));
            if (generation != m_generation)
                return;
        }
    }
    if (data.isEmpty())
        return;
    m_c.input.append(data);
    updateNotifiers();
    announceNow();
}

void NetworkLine::handle(const TelnetCodec::Notice& notice, QByteArray& data, qsizetype& dropped)
{
    using Kind = TelnetCodec::Notice::Kind;
    switch (notice.kind) {
    case Kind::Answer: {
        const auto expected =
            std::find_if(m_c.expected.begin(), m_c.expected.end(),
                         [&](const Expected& e) { return e.command == notice.command; });
        if (expected == m_c.expected.end())
            return;
        if (notice.command == ComPort::PurgeData && m_state == State::Purging) {
            // Only what comes after the answer is ours.
            data.remove(0, notice.dataOffset - dropped);
            dropped = notice.dataOffset;
            m_state = State::Open;
        }
        const Expected asked = *expected;
        m_c.expected.erase(expected);
        if (m_c.expected.empty())
            m_answerTimer.stop();
        if (notice.value != asked.value) {
            emit said(QStringLiteral("%1 set %2 for the %3 asked as %4")
                          .arg(m_path, valueText(notice.command, notice.value), asked.what,
                               valueText(notice.command, asked.value)));
        }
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
        m_c.suspended = true;
        return;
    case Kind::ResumeOutput:
        if (!m_c.suspended)
            return;
        m_c.suspended = false;
        if (!m_c.heldData.isEmpty()) {
            const QByteArray held = std::exchange(m_c.heldData, {});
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
    if (!std::exchange(m_c.nulHeld, false))
        return;
    m_c.input.append('\0');
    updateNotifiers();
    announceNow();
}

void NetworkLine::announceNow()
{
    // From the connection's own readiness or a timer, never from within a call of the
    // port's: the port may read at once.
    if (m_reading && !m_c.input.isEmpty() && isOpen() && !m_c.failed)
        emit readyRead();
}

LineTypes::Error NetworkLine::read(QByteArray& into, qsizetype max)
{
    const qsizetype n = std::min(max, m_c.input.size());
    into.append(m_c.input.constData(), n);
    m_c.input.remove(0, n);
    updateNotifiers();
    return {};
}

void NetworkLine::setReading(bool on)
{
    m_reading = on;
    if (on)
        announceInput();
}

void NetworkLine::updateNotifiers()
{
    if (!m_c.readNotifier)
        return;
    if (m_c.failed || m_state == State::Connecting) {
        m_c.readNotifier->setEnabled(false);
        m_c.writeNotifier->setEnabled(!m_c.failed);
        return;
    }
    // Read whether or not the port takes data now, so that the server's requests and its
    // hang-up are seen; what waits past a bound, either way, holds the server by TCP, as a
    // full tty holds a peer.
    const qint64 unsent = wireTotal() - m_c.wireSent;
    m_c.readNotifier->setEnabled(m_c.input.size() < InputBound && unsent < OutputBound);
    m_c.writeNotifier->setEnabled(unsent > 0);
}

void NetworkLine::announceInput()
{
    if (m_announceQueued || m_c.input.isEmpty() || !m_reading)
        return;
    // Later, never from within a call of the port's own: it reads in its handler.
    m_announceQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announceQueued = false;
            announceNow();
        },
        Qt::QueuedConnection);
}

qint64 NetworkLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    if (!isOpen() || m_c.failed)
        return 0;
    if (m_c.suspended) {
        m_c.heldData.append(bytes);
        return 0;
    }
    // Bytes go out in order: only when nothing waits do these go at once. What goes at
    // once is said by the count returned, never by a signal from within this call.
    const bool waiting = m_c.wireSent < wireTotal();
    const qint64 start = wireTotal();
    if (rfc2217())
        TelnetCodec::appendData(m_c.wire, bytes);
    else
        m_c.wire.append(bytes);
    m_c.marks.push_back({start, wireTotal(), bytes.size(), 0, start});
    if (waiting) {
        updateNotifiers();
        return 0;
    }
    bool ok = true;
    const qint64 gone = sendWire(ok, &error);
    return ok ? gone : -1;
}

void NetworkLine::queueWire(const QByteArray& bytes, qint64 dataBytes)
{
    if (bytes.isEmpty() || m_state == State::Closed || m_c.failed)
        return;
    const qint64 start = wireTotal();
    m_c.wire.append(bytes);
    if (dataBytes > 0)
        m_c.marks.push_back({start, wireTotal(), dataBytes, 0, start});
    flushWire();
}

void NetworkLine::onWritable()
{
    if (m_state == State::Connecting)
        connectDone();
    else
        flushWire();
}

void NetworkLine::flushWire()
{
    bool ok = true;
    const qint64 gone = sendWire(ok, nullptr);
    if (ok && gone > 0)
        emit bytesWritten(gone);
}

qint64 NetworkLine::sendWire(bool& ok, Error* failure)
{
    ok = true;
    if (m_c.handle == NetSocket::NoHandle || m_c.failed || m_state == State::Connecting)
        return 0;
    while (m_c.wireSent < wireTotal()) {
        NetSocket::Error error;
        const qsizetype at = qsizetype(m_c.wireSent - m_c.wireBase);
        const qint64 n =
            NetSocket::send(m_c.handle, m_c.wire.constData() + at, m_c.wire.size() - at, error);
        if (n < 0) {
            ok = false;
            if (failure) {
                // The caller says it; the port closes the line.
                *failure = {error.code, error.text, true, true};
                m_c.failed = true;
                updateNotifiers();
            } else {
                fail(error, true);
            }
            return 0;
        }
        if (n == 0)
            break;
        m_c.wireSent += n;
    }
    const qint64 gone = countGone();
    if (m_c.wireSent == wireTotal()) {
        m_c.wireBase = wireTotal();
        m_c.wire.clear();
    } else {
        // What has gone and is not needed to count a piece still under way.
        const qint64 keep =
            m_c.marks.empty() ? m_c.wireSent : std::min(m_c.wireSent, m_c.marks.front().counted);
        const qsizetype done = qsizetype(keep - m_c.wireBase);
        if (done >= 16 * 1024 && done * 2 >= m_c.wire.size()) {
            m_c.wire.remove(0, done);
            m_c.wireBase = keep;
        }
    }
    updateNotifiers();
    return gone;
}

qint64 NetworkLine::countGone()
{
    qint64 gone = 0;
    while (!m_c.marks.empty()) {
        Mark& mark = m_c.marks.front();
        if (mark.wireEnd <= m_c.wireSent) {
            gone += mark.dataBytes - mark.dataGone;
            m_c.marks.pop_front();
            continue;
        }
        // Part of a piece has gone: each of its bytes whose wire bytes have all gone counts
        // now, for TCP delivers them whatever becomes of the rest.
        qint64 at = mark.counted;
        while (at < m_c.wireSent) {
            const qint64 width =
                rfc2217() ? TelnetCodec::wireWidth(m_c.wire.at(qsizetype(at - m_c.wireBase))) : 1;
            if (at + width > m_c.wireSent)
                break;
            at += width;
            ++mark.dataGone;
            ++gone;
        }
        mark.counted = at;
        break;
    }
    return gone;
}

qint64 NetworkLine::bytesToWrite() const
{
    qint64 waiting = m_c.heldData.size();
    for (const Mark& mark : m_c.marks)
        waiting += mark.dataBytes - mark.dataGone;
    return waiting;
}

#include "telnetcodec.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr quint8 Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;

constexpr quint8 BinaryOption = 0;
constexpr quint8 SuppressGoAheadOption = 3;
constexpr quint8 ComPortOption = 44;

// No serial-server command is near this long; a server that never ends one costs no more.
constexpr qsizetype MaxSubnegotiation = 1024;

using State = TelnetOptionSide::State;

// What we let the server switch on. We carry the serial-server option, the server does not.
// Go-aheads are agreed away both ways, as every server offers: a GA would only mean "your turn"
// on a half-duplex line, and we never wait for one.
bool acceptable(bool ourSide, quint8 option)
{
    return option == BinaryOption || option == SuppressGoAheadOption ||
           (ourSide && option == ComPortOption);
}

bool wanted(State state)
{
    return state == State::Yes || state == State::WantYes;
}

} // namespace

QByteArray ComPort::baudRateValue(quint32 baud)
{
    QByteArray value(4, '\0');
    qToBigEndian(baud, value.data());
    return value;
}

std::optional<quint32> ComPort::baudRateOf(QByteArrayView value)
{
    if (value.size() != 4)
        return std::nullopt;
    return qFromBigEndian<quint32>(value.data());
}

std::optional<bool> TelnetOptionSide::ask(bool enable)
{
    switch (state) {
    case State::No:
        if (!enable)
            return std::nullopt;
        state = State::WantYes;
        return true;
    case State::Yes:
        if (enable)
            return std::nullopt;
        state = State::WantNo;
        return false;
    // While a request is out, a change of mind waits for its answer: asking again now would
    // cross the answer on the wire and start the loop the method exists to prevent.
    case State::WantNo:
        opposite = enable;
        return std::nullopt;
    case State::WantYes:
        opposite = !enable;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> TelnetOptionSide::received(bool positive, bool acceptable)
{
    const bool queued = opposite;
    opposite = false;
    switch (state) {
    case State::No:
        // A request from the peer: answered either way, so it never waits.
        if (!positive)
            return std::nullopt;
        if (acceptable)
            state = State::Yes;
        return acceptable;
    case State::Yes:
        // An agreement we already have is not answered: answering it is how loops start.
        if (positive)
            return std::nullopt;
        state = State::No;
        return false;
    case State::WantNo:
        if (positive) {
            // The peer answered our "off" with "on": we stay where it says, without a word.
            state = queued ? State::Yes : State::No;
            return std::nullopt;
        }
        if (queued) {
            state = State::WantYes;
            return true;
        }
        state = State::No;
        return std::nullopt;
    case State::WantYes:
        if (!positive) {
            state = State::No;
            return std::nullopt;
        }
        if (queued) {
            state = State::WantNo;
            return false;
        }
        state = State::Yes;
        return std::nullopt;
    }
    return std::nullopt;
}

QByteArray TelnetCodec::start()
{
    QByteArray out;
    // A server answers a DO for the serial-server option with WONT: the client is the one
    // that carries it.
    ask(true, ComPortOption, out);
    ask(true, BinaryOption, out);
    ask(false, BinaryOption, out);
    ask(false, SuppressGoAheadOption, out);
    return out;
}

void TelnetCodec::ask(bool ourSide, quint8 option, QByteArray& out)
{
    TelnetOptionSide& side = ourSide ? m_us[option] : m_him[option];
    if (const std::optional<bool> positive = side.ask(true)) {
        const quint8 verb = ourSide ? (*positive ? Will : Wont) : (*positive ? Do : Dont);
        out.append(char(Iac)).append(char(verb)).append(char(option));
    }
}

void TelnetCodec::receive(QByteArrayView in, QByteArray& data, QByteArray& reply,
                          std::vector<Notice>& notices)
{
    data.reserve(data.size() + in.size());
    for (const char byte : in)
        parse(byte, data, reply, notices);
}

void TelnetCodec::parse(char byte, QByteArray& data, QByteArray& reply,
                        std::vector<Notice>& notices)
{
    const auto value = quint8(byte);
    switch (m_input) {
    case Input::Data:
        if (value == Iac)
            m_input = Input::Iac;
        else
            appendDataByte(byte, data);
        return;
    case Input::Iac:
        m_input = Input::Data;
        if (value == Iac) {
            appendDataByte(byte, data);
        } else if (value == Sb) {
            m_subnegotiation.clear();
            m_subnegotiationTooLong = false;
            m_input = Input::Subnegotiation;
        } else if (value >= Will) {
            m_verb = value;
            m_input = Input::Verb;
        }
        // Every other command (go-ahead, no-op, a stray SE, ...) asks nothing of a client.
        return;
    case Input::Verb:
        m_input = Input::Data;
        negotiate(m_verb, value, reply);
        return;
    case Input::Subnegotiation:
        if (value == Iac) {
            m_input = Input::SubnegotiationIac;
        } else if (m_subnegotiation.size() < MaxSubnegotiation) {
            m_subnegotiation.append(byte);
        } else {
            m_subnegotiationTooLong = true;
        }
        return;
    case Input::SubnegotiationIac:
        if (value == Iac) {
            m_input = Input::Subnegotiation;
            if (m_subnegotiation.size() < MaxSubnegotiation)
                m_subnegotiation.append(byte);
            else
                m_subnegotiationTooLong = true;
        } else if (value == Se) {
            m_input = Input::Data;
            if (!m_subnegotiationTooLong)
                subnegotiation(m_subnegotiation, data.size(), notices);
        } else {
            // A command inside a subnegotiation means its end was lost: it is dropped, and the
            // command is taken as it stands, so a broken server does not swallow what follows.
            m_input = Input::Iac;
            parse(byte, data, reply, notices);
        }
        return;
    }
}

void TelnetCodec::appendDataByte(char byte, QByteArray& data)
{
    // Until the server's data is binary it is a Telnet terminal's, where a lone CR goes as
    // CR NUL: the NUL is the protocol's, not the device's. A server may send data before the
    // binary option is agreed, so its first bytes can come so.
    if (m_afterCr) {
        m_afterCr = false;
        if (byte == '\0')
            return;
    }
    data.append(byte);
    m_afterCr = byte == '\r' && m_him[BinaryOption].state != State::Yes;
}

void TelnetCodec::negotiate(quint8 verb, quint8 option, QByteArray& reply)
{
    const bool ourSide = verb == Do || verb == Dont;
    const bool positive = verb == Will || verb == Do;
    TelnetOptionSide& side = ourSide ? m_us[option] : m_him[option];
    const bool wasWanted = wanted(side.state);

    if (const std::optional<bool> answer = side.received(positive, acceptable(ourSide, option))) {
        const quint8 answerVerb = ourSide ? (*answer ? Will : Wont) : (*answer ? Do : Dont);
        reply.append(char(Iac)).append(char(answerVerb)).append(char(option));
    }

    const bool refused = wasWanted && side.state == State::No;
    if (option == ComPortOption && ourSide) {
        m_comPortRefused = refused || (m_comPortRefused && side.state != State::Yes);
    } else if (option == ComPortOption && verb == Wont && m_us[option].state == State::WantYes) {
        // Some servers answer our WILL with WONT, as if asked whether they carry the option:
        // they still said no, and no DO will come.
        m_comPortRefused = true;
    } else if (option == BinaryOption) {
        m_binaryRefused = refused || (m_binaryRefused && !binaryAgreed());
    }
}

void TelnetCodec::subnegotiation(const QByteArray& payload, qsizetype dataOffset,
                                 std::vector<Notice>& notices)
{
    // Another option's subnegotiation, or a client's command the server should never send.
    if (payload.size() < 2 || quint8(payload[0]) != ComPortOption ||
        quint8(payload[1]) < ComPort::ServerOffset ||
        quint8(payload[1]) > ComPort::ServerOffset + ComPort::PurgeData)
        return;

    Notice notice;
    notice.command = quint8(payload[1]) - ComPort::ServerOffset;
    notice.value = payload.mid(2);
    switch (notice.command) {
    case ComPort::NotifyLineState:
        notice.kind = Notice::Kind::LineState;
        break;
    case ComPort::NotifyModemState:
        notice.kind = Notice::Kind::ModemState;
        break;
    case ComPort::FlowControlSuspend:
        notice.kind = Notice::Kind::SuspendOutput;
        break;
    case ComPort::FlowControlResume:
        notice.kind = Notice::Kind::ResumeOutput;
        break;
    default:
        notice.kind = Notice::Kind::Answer;
    }
    // A state notice without its state byte says nothing the line could act on.
    if ((notice.kind == Notice::Kind::LineState || notice.kind == Notice::Kind::ModemState) &&
        notice.value.isEmpty())
        return;
    notice.dataOffset = dataOffset;
    notices.push_back(std::move(notice));
}

void TelnetCodec::appendData(QByteArray& out, QByteArrayView data)
{
    out.reserve(out.size() + data.size() + data.count(char(Iac)));
    for (const char byte : data) {
        out.append(byte);
        if (quint8(byte) == Iac)
            out.append(byte);
    }
}

int TelnetCodec::wireWidth(char first)
{
    return quint8(first) == Iac ? 2 : 1;
}

QByteArray TelnetCodec::comPortCommand(quint8 command, QByteArrayView value)
{
    QByteArray out;
    out.append(char(Iac)).append(char(Sb)).append(char(ComPortOption));
    appendData(out, QByteArrayView(reinterpret_cast<const char*>(&command), 1));
    appendData(out, value);
    out.append(char(Iac)).append(char(Se));
    return out;
}

bool TelnetCodec::comPortAgreed() const
{
    return m_us[ComPortOption].state == State::Yes;
}

bool TelnetCodec::comPortRefused() const
{
    return m_comPortRefused;
}

bool TelnetCodec::binaryAgreed() const
{
    return m_us[BinaryOption].state == State::Yes && m_him[BinaryOption].state == State::Yes;
}

bool TelnetCodec::binaryRefused() const
{
    return m_binaryRefused;
}

bool TelnetCodec::settled() const
{
    const auto waiting = [](const TelnetOptionSide& side) {
        return side.state == State::WantYes || side.state == State::WantNo;
    };
    return std::none_of(m_us.begin(), m_us.end(), waiting) &&
           std::none_of(m_him.begin(), m_him.end(), waiting);
}

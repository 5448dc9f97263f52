#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>
#include <vector>

// The numbers of the serial server's protocol (COM-PORT-OPTION), as the client sends them. The
// server answers a command with the command + 100 and the value it actually set.
namespace ComPort {

enum Command : quint8 {
    Signature = 0,
    SetBaudRate = 1, // 4 bytes, network order; 0 asks for the current rate
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};

// What the server sends on its own, numbered as it sends them.
inline constexpr quint8 ServerOffset = 100;

namespace Parity {
inline constexpr quint8 None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5;
}
namespace StopSize {
inline constexpr quint8 One = 1, Two = 2, OneAndHalf = 3;
}
namespace Control {
inline constexpr quint8 NoFlowControl = 1, XonXoff = 2, Hardware = 3;
inline constexpr quint8 DtrOn = 8, DtrOff = 9, RtsOn = 11, RtsOff = 12;
} // namespace Control
namespace Purge {
inline constexpr quint8 Receive = 1, Transmit = 2, Both = 3;
}
// Bits of a line-state notice. The error bits each mean the received byte(s) at the notice's
// place are not what the device sent.
namespace LineState {
inline constexpr quint8 Overrun = 0x02, ParityError = 0x04, FramingError = 0x08, Break = 0x10;
inline constexpr quint8 Errors = Overrun | ParityError | FramingError | Break;
} // namespace LineState

// The value of a baud-rate command or answer.
QByteArray baudRateValue(quint32 baud);
// The rate in a baud-rate answer; nothing when the value is not 4 bytes long.
std::optional<quint32> baudRateOf(QByteArrayView value);

} // namespace ComPort

// One side of one option, negotiated by the Q method of RFC 1143: whatever the peer sends, the
// two sides never answer each other forever, and an agreement is never answered with one.
// "Positive" is WILL or DO, "negative" WONT or DONT, depending on the side.
struct TelnetOptionSide
{
    enum class State : quint8 { No, Yes, WantNo, WantYes };
    State state = State::No;
    // We changed our mind while our last request was unanswered: ask the opposite on its answer.
    bool opposite = false;

    // We want the option on (or off). What to send, if anything: true positive, false negative.
    std::optional<bool> ask(bool enable);
    // The peer sent a positive or negative verb; acceptable says whether we allow the option on.
    std::optional<bool> received(bool positive, bool acceptable);
};

// The client's side of a Telnet connection to a serial server (RFC 854, 855, 856 and 2217):
// bytes in, bytes out, no socket. The line above writes start(), then feeds whatever arrives
// to receive() and writes the reply it returns; it sends its data through appendData() and its
// settings through comPortCommand() once comPortAgreed().
class TelnetCodec
{
public:
    struct Notice
    {
        enum class Kind : quint8 {
            // The server's answer to `command`, with the value it set. An empty signature
            // answer is the server asking for ours.
            Answer,
            LineState,     // value: one byte of ComPort::LineState bits
            ModemState,    // value: one byte of modem lines
            SuspendOutput, // the server asks us to stop sending data
            ResumeOutput,  // ... and to send again
        };
        Kind kind = Kind::Answer;
        // The client command the notice concerns (the server's number less 100).
        quint8 command = 0;
        QByteArray value;
        // data.size() when the notice was met: the received bytes before it are
        // data[0, dataOffset), so the line can drop the bytes a line-state error spoiled.
        qsizetype dataOffset = 0;

        bool operator==(const Notice& other) const
        {
            return kind == other.kind && command == other.command && value == other.value &&
                   dataOffset == other.dataOffset;
        }
    };

    // What we ask for as the connection opens.
    QByteArray start();
    // Parses what the server sent: its data is appended to data, our answers to its
    // negotiation to reply, and its serial-server commands to notices. A command cut between
    // two calls is finished by the next one.
    void receive(QByteArrayView in, QByteArray& data, QByteArray& reply,
                 std::vector<Notice>& notices);

    // Appends data for the server, with every IAC doubled. A CR goes as it is: data is sent
    // only once binaryAgreed(), where the terminal's CR NUL does not apply.
    static void appendData(QByteArray& out, QByteArrayView data);
    // How many bytes appendData() writes for the data byte whose first wire byte is `first`.
    static int wireWidth(char first);
    // A whole serial-server command, its value's IACs doubled.
    static QByteArray comPortCommand(quint8 command, QByteArrayView value = {});

    bool comPortAgreed() const;
    // The server declined the serial-server option or withdrew it: no settings can be sent.
    bool comPortRefused() const;
    // Data goes untranslated both ways.
    bool binaryAgreed() const;
    bool binaryRefused() const;
    // No request of ours waits for an answer.
    bool settled() const;

private:
    enum class Input : quint8 { Data, Iac, Verb, Subnegotiation, SubnegotiationIac };

    void parse(char byte, QByteArray& data, QByteArray& reply, std::vector<Notice>& notices);
    void negotiate(quint8 verb, quint8 option, QByteArray& reply);
    void subnegotiation(const QByteArray& payload, qsizetype dataOffset,
                        std::vector<Notice>& notices);
    void appendDataByte(char byte, QByteArray& data);
    void ask(bool ourSide, quint8 option, QByteArray& out);

    Input m_input = Input::Data;
    quint8 m_verb = 0;
    QByteArray m_subnegotiation;
    bool m_subnegotiationTooLong = false;
    // A data CR was the last byte while the server's data was not binary.
    bool m_afterCr = false;

    // Indexed by option: what we do, and what the server does.
    std::array<TelnetOptionSide, 256> m_us{};
    std::array<TelnetOptionSide, 256> m_him{};
    bool m_comPortRefused = false;
    bool m_binaryRefused = false;
};

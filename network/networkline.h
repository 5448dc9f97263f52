#pragma once

#include "linekind.h"
#include "netsocket.h"
#include "networkaddress.h"
#include "telnetcodec.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// A serial server's port across the network, as a serial line: "rfc2217://HOST:PORT" sets
// the server's port as a local line is set (RFC 2217) and takes its line states and flow
// requests; "socket://HOST:PORT" carries the bytes alone. Opening connects without waiting:
// connected() follows once the server is reached and, for RFC 2217, has agreed to be one;
// failed() if not. The systems' calls are NetSocket's.
class NetworkLine final : public LineKind
{
    Q_OBJECT

public:
    // How long the server has to agree to RFC 2217, and to answer each setting.
    static constexpr int NegotiationMs = 5000;
    static constexpr int AnswerMs = 3000;
    // The most received data kept for the port; past it the connection is not read, and TCP
    // holds the server.
    static constexpr qsizetype InputBound = 64 * 1024;
    // How long a NUL that ends what came waits for a break notice in the next segments.
    static constexpr int BreakNoticeMs = 250;

    explicit NetworkLine(QObject* parent = nullptr);
    ~NetworkLine() override;

    bool isOpen() const override { return m_state == State::Open; }
    bool opening() const override;
    OpenResult open(const QString& path) override;
    SetupResult setUp(const Settings& settings) override;
    Error apply(const Settings& settings) override;
    void close() override;
    Error read(QByteArray& into, qsizetype max) override;
    qint64 write(const QByteArray& bytes, Error& error) override;
    qint64 bytesToWrite() const override;
    qint64 systemOutputQueue() const override;
    void setReading(bool on) override;

private:
    // Purging: RFC 2217 is agreed and the purge asked for; the port opens on its answer.
    enum class State { Closed, Connecting, Negotiating, Purging, Open };

    struct Expected
    {
        quint8 command;
        QByteArray value;
        QString what;
    };

    bool rfc2217() const { return m_address.scheme == NetworkAddress::Scheme::Rfc2217; }
    QString name() const;
    void onReadable();
    void onWritable();
    void connectDone();
    void checkNegotiation();
    void failOpening(const Error& error);
    void lostOpening(Error error);
    void openNow();
    void releaseNul();
    void failOpen(const Error& error);
    void receive(QByteArrayView bytes);
    void handle(const TelnetCodec::Notice& notice, QByteArray& data, qsizetype& dropped);
    void sendSettings(const Settings& settings);
    void sendAllSettings();
    void command(quint8 command, const QByteArray& value, const QString& what);
    void answersDue();
    void queueWire(const QByteArray& bytes, qint64 dataBytes);
    void sendWire();
    void updateReadNotifier();
    void announceInput();
    void announceNow();

    NetworkAddress m_address;
    QString m_path;
    State m_state = State::Closed;
    NetSocket::Handle m_handle = NetSocket::NoHandle;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_negotiationTimer;
    QTimer m_answerTimer;
    QTimer m_nulTimer;
    TelnetCodec m_codec;
    bool m_reading = true;
    bool m_announceQueued = false;
    QByteArray m_input;

    // The bytes for the server in order, from m_wireDone on; `Mark`s say where each piece of
    // data handed to write() ends on the wire, so it counts as gone out once all of it has.
    struct Mark
    {
        qint64 wireEnd;
        qint64 dataBytes;
    };
    QByteArray m_wire;
    qsizetype m_wireDone = 0;
    qint64 m_wireTotal = 0;
    qint64 m_wireSent = 0;
    std::deque<Mark> m_marks;
    // The server asked us to stop sending data (RFC 2217's flow control suspend).
    bool m_suspended = false;
    QByteArray m_heldData;
    std::vector<Expected> m_expected;
    bool m_binaryWarned = false;
    // A received NUL held back for a break notice that may follow it.
    bool m_nulHeld = false;
    // The port's settings, given while it opens or since; sent once it has agreed.
    std::optional<Settings> m_settings;
    bool m_settingsSent = false;
    // What the server sent before it served us (ser2net's "Port already in use").
    QByteArray m_heardOpening;
};

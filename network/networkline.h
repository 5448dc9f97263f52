#pragma once

#include "linekind.h"
#include "namelookup.h"
#include "netsocket.h"
#include "networkaddress.h"
#include "telnetcodec.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// A serial server's port across the network, as a serial line: "rfc2217://HOST:PORT" sets
// the server's port as a local line is set (RFC 2217) and takes its line states and flow
// requests; "socket://HOST:PORT" carries the bytes alone. Opening goes on without waiting:
// the name is looked up off the main thread, each of its addresses tried in turn, and
// connected() follows once the server is reached and, for RFC 2217, has agreed to be one;
// failed() if not. Each connection starts as a new line: nothing of the last one carries
// over, and once one fails nothing more is done on it. The systems' calls are NetSocket's.
class NetworkLine final : public LineKind
{
    Q_OBJECT

public:
    // How long each address has to take the connection.
    static constexpr int ConnectMs = 5000;
    // How long the server has to agree to RFC 2217, and to answer each setting.
    static constexpr int NegotiationMs = 5000;
    static constexpr int AnswerMs = 3000;
    // The most received data kept for the port; past it the connection is not read, and TCP
    // holds the server.
    static constexpr qsizetype InputBound = 64 * 1024;
    // The most bytes kept for a server that does not take them (our data, the replies to its
    // requests); past it the connection is not read either, so a server that asks and asks
    // without reading is held by TCP too.
    static constexpr qsizetype OutputBound = 64 * 1024;
    // How long a NUL that ends what came waits for a break notice in the next segments.
    static constexpr int BreakNoticeMs = 250;
    // How long a raw TCP port is given, beyond the connection's own round trip, to be ended
    // by a server that cannot serve it (a busy ser2net says "Port already in use" and hangs
    // up) before it counts as open.
    static constexpr int SettleMs = 250;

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
    // What TCP has taken is delivered after a close, as the connection promises: nothing the
    // close drops.
    qint64 systemOutputQueue() const override { return 0; }
    void setReading(bool on) override;

private:
    // Purging: RFC 2217 is agreed and the purge asked for; the port opens on its answer.
    // Settling: a raw TCP port is connected and may yet be ended by its server.
    enum class State { Closed, Resolving, Connecting, Negotiating, Purging, Settling, Open };

    struct Expected
    {
        quint8 command;
        QByteArray value;
        QString what;
    };

    // Where a piece of data handed to write() lies on the wire, [wireStart, wireEnd), and how
    // much of it has been said gone out: each byte counts once all of its wire bytes have.
    struct Mark
    {
        qint64 wireStart;
        qint64 wireEnd;
        qint64 dataBytes;
        qint64 dataGone = 0;
        // The first wire byte not yet counted.
        qint64 counted;
    };

    // One connection's state, made afresh for each: nothing of the last one carries over.
    struct Connection
    {
        NetSocket::Handle handle = NetSocket::NoHandle;
        std::unique_ptr<QSocketNotifier> readNotifier;
        std::unique_ptr<QSocketNotifier> writeNotifier;
        std::shared_ptr<NameLookup> lookup;
        std::vector<NetSocket::Address> addresses;
        size_t nextAddress = 0;
        Error lastFailure;
        QElapsedTimer connecting;
        TelnetCodec codec;
        QByteArray input;
        // The bytes for the server in order; m_wire[0] is wire byte `wireBase`.
        QByteArray wire;
        qint64 wireBase = 0;
        qint64 wireSent = 0;
        std::deque<Mark> marks;
        // The server asked us to stop sending data (RFC 2217's flow control suspend).
        bool suspended = false;
        QByteArray heldData;
        std::vector<Expected> expected;
        bool binaryWarned = false;
        // A received NUL held back for a break notice that may follow it.
        bool nulHeld = false;
        // The port's settings, given while it opens or since; sent once it has agreed.
        std::optional<Settings> settings;
        bool settingsSent = false;
        // What the server sent before it served us (ser2net's "Port already in use").
        QByteArray heardOpening;
        // Failed while open: said once, and nothing more is done on it.
        bool failed = false;
    };

    bool rfc2217() const { return m_address.scheme == NetworkAddress::Scheme::Rfc2217; }
    qint64 wireTotal() const { return m_c.wireBase + m_c.wire.size(); }
    void lookedUp(std::vector<NetSocket::Address> addresses, const NetSocket::Error& error);
    void connectNext();
    void dropSocket();
    void stepTimedOut();
    void onReadable();
    void onWritable();
    void connectDone();
    void checkNegotiation();
    // By value: the error may be the connection's own, which closing forgets.
    void failOpening(Error error);
    void lostOpening(Error error);
    void openNow();
    void releaseNul();
    void fail(const NetSocket::Error& error, bool writing);
    void failOpen(const Error& error);
    void receive(QByteArrayView bytes);
    void handle(const TelnetCodec::Notice& notice, QByteArray& data, qsizetype& dropped);
    void sendSettings(const Settings& settings);
    void sendAllSettings();
    void command(quint8 command, const QByteArray& value, const QString& what);
    void answersDue();
    void queueWire(const QByteArray& bytes, qint64 dataBytes);
    // Sends what waits as far as the server takes it; returns the data bytes that have gone
    // out since the last call. False in `ok` when the connection failed.
    qint64 sendWire(bool& ok, Error* failure);
    void flushWire();
    qint64 countGone();
    void updateNotifiers();
    void announceInput();
    void announceNow();

    NetworkAddress m_address;
    QString m_path;
    State m_state = State::Closed;
    // Counts the connections' ends: a call that finds it changed after something it did
    // knows that its connection is over and does nothing more.
    quint64 m_generation = 0;
    Connection m_c;
    QTimer m_stepTimer;
    QTimer m_answerTimer;
    QTimer m_nulTimer;
    bool m_reading = true;
    bool m_announceQueued = false;
    // The path whose "carries the bytes alone" has been said: once, not at every reopening.
    QString m_saidBytesAlone;
};

#pragma once

#include "linetypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class LineKind;

// A serial line and nothing more: open a path, apply the line settings, read what is
// waiting, write without waiting, and tell when there is something to read, when bytes have
// left, and when the device is gone. The rules (the texts the operator knows, the opened and
// closed events, the queues, the lost state) live once, in TVaComm, above this. Below it,
// each kind of line: a system's own serial device (DeviceLine, one private part per system
// as Qt's own serial port module does it).
class SerialLine : public QObject, public LineTypes
{
    Q_OBJECT

public:
    explicit SerialLine(QObject* parent = nullptr);
    ~SerialLine() override;

    bool isOpen() const;
    // An open() of a network line that has not ended yet: connected() or failed() follows.
    bool opening() const;

    // Opens the device for reading and writing, held against every other opener (another
    // program's lock on it is Busy). A network address (rfc2217://HOST:PORT,
    // socket://HOST:PORT) is connected to without waiting: the result says `later`.
    OpenResult open(const QString& path);
    // Runs the set-up steps in order; the first failure stops them and is returned. The
    // caller closes the line when it fails.
    SetupResult setUp(const Settings& settings);
    // A new rate or flow control while open.
    Error apply(const Settings& settings);
    // Stops every notification, drops what was not written, closes the device.
    void close();

    // Appends what the device holds, at most `max` bytes, to `into`. Never waits.
    Error read(QByteArray& into, qsizetype max);
    // Writes what the device takes now and keeps the rest, in order, to go out as the peer
    // allows. Returns how many bytes went out within this call (bytesWritten() follows for
    // the rest), or -1 with `error` set.
    qint64 write(const QByteArray& bytes, Error& error);
    // Bytes kept by write() that have not gone out yet.
    qint64 bytesToWrite() const;
    // Bytes that write() counted as gone out but that the system still holds for the
    // device: a real adapter's driver takes a byte the peer holds with XOFF, where a
    // pseudo-terminal refuses it. close() drops them. 0 when none, or when the system cannot
    // tell.
    qint64 heldBySystem() const;

    // While off, the line does not read from the device and raises no readyRead, so the
    // device's own buffer fills and its flow control holds the peer.
    void setReading(bool on);

    // Whether a device is at `path` now (links followed).
    static bool present(const QString& path);
    // What the operator can do when the device at `path` may not be opened (who may open
    // it is the system's business); empty when there is nothing to suggest.
    static QString notPermittedHint(const QString& path);

    // From now on, every setUp() fails at `step` with the system code `code` (its text the
    // system's own), as if the device had refused it; std::nullopt ends that. For tests.
    static void failSetUpStepForTesting(std::optional<Step> step, int code = 0);
    // From now on, every write() fails with the system code `code`, as if the device had
    // refused it; 0 ends that. For tests.
    static void failWritesForTesting(int code);
    // From now on, every open line's heldBySystem() reports `bytes`, for `forMs` ms (for
    // good with -1), as an adapter whose peer holds them would; 0 ends that. A
    // pseudo-terminal never holds what it took. For tests.
    static void holdOutputForTesting(qint64 bytes, int forMs = -1);

signals:
    // Bytes are waiting to be read. Raised on the main thread.
    void readyRead();
    // `count` bytes kept by write() have gone out. Raised on the main thread.
    void bytesWritten(qint64 count);
    // The device failed outside a call (a hang-up seen while waiting, or while writing what
    // waited for the peer). Raised once, on the main thread.
    void failed(const LineTypes::Error& error);
    // An open that went on without waiting is done: the line is open.
    void connected();
    // Something the operator should know that is no failure (a server that set another
    // rate than asked). Raised on the main thread.
    void said(const QString& text);

private:
    // The kind of line the path names; none until the first open.
    std::unique_ptr<LineKind> m_kind;
    bool m_reading = true;
};

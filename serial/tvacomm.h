#pragma once

#include "devicewatch.h"
#include "serialline.h"
#include "trafficobserver.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

enum TFlowControl { fcNone, fcRtsCts, fcXonXoff };

class PlatformError;
struct ErrorDetail;

// A serial port seen as the link needs it: opened by number, one byte at a time, with its
// received, opened and closed events raised on the main thread. Failures raise
// PlatformError with the texts the operator knows. The rules live here once; what each
// system does for a device is SerialLine's business.
class TVaComm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int PortNum READ PortNum WRITE setPortNum)
    Q_PROPERTY(int Baudrate READ Baudrate WRITE setBaudrate)
    Q_PROPERTY(QString DeviceName READ DeviceName WRITE setDeviceName)

public:
    // What the output queue may hold before the port stops reading: past it, a peer that
    // holds our output and keeps sending is held by the line's own flow control. Reading
    // resumes once the queue is down to half.
    static constexpr qint64 OutputBound = 4096;
    // The most the port takes from the line at once, and so the most input it holds.
    static constexpr qint64 InputChunk = 16384;
    // How long a port that is closed gives the bytes the system still holds for its device
    // to go out, in ms. What a free line has in hand leaves well within it (at 1200 baud a
    // byte takes 8 ms); a peer that holds our output gets no more, so Shutdown with both
    // ports held keeps the window still for half a second at most.
    static constexpr int DrainMs = 250;

    explicit TVaComm(QObject* owner = nullptr);
    // Closes an open port without raising OnClose.
    ~TVaComm() override;

    int PortNum() const { return m_portNum; }
    // Only while closed.
    void setPortNum(int portNum);

    int Baudrate() const { return m_baudrate; }
    // Applied to the line at once when open.
    void setBaudrate(int baudrate);

    // The pattern "COM%d"; the port number takes the place of %d.
    const QString& DeviceName() const { return m_deviceName; }
    void setDeviceName(const QString& pattern) { m_deviceName = pattern; }

    TFlowControl FlowControl() const { return m_flowControl; }
    void setFlowControl(TFlowControl flow);

    bool Active() const { return m_line.isOpen(); }
    // Ends the lost state first: an open asked for replaces waiting for the device. A
    // configured device that is missing, busy or not permitted raises its error and is
    // then waited for like a lost one. A network address is connected to without waiting:
    // OnOpen and openedLater follow once the server is reached; a server that cannot be
    // reached is reported and then waited for like a lost device.
    void Open();
    // Also ends the lost state: a port the operator closed stays closed. What the system
    // still holds for the device gets DrainMs to go out; what is left then is dropped, and
    // said by outputDropped.
    void Close();

    // Closed because its device vanished (or never opened), and waiting for it to come
    // back. A lost port opens again by itself, on the path it had, with the settings it had.
    bool lost() const { return m_watch.watching(); }
    // Stops waiting for the device; an open port is left open.
    void endLost();

    // As if the device were pulled out: an open port (or one connecting) is lost as a
    // vanished device's is, and waited for; it stays lost, whatever is at its path, until
    // plug(). A port already lost stays so. Raises when the port is neither open nor lost.
    void unplug();
    // The unplugged device is back: the port opens again as a lost port does, at once.
    // Raises when the port was not unplugged.
    void plug();
    bool unplugged() const { return m_watch.held(); }
    // An Open that goes on without waiting (a connection across the network) is under way.
    bool opening() const { return !m_connectingPath.isEmpty(); }

    // Takes one waiting byte; false when none is waiting. Never waits for bytes to arrive.
    bool ReadChar(char& byte);
    // Sends one byte. It goes out at once when the peer lets it and nothing waits
    // before it: returns true, and `done` is not called. Otherwise it waits in the
    // port's output queue, however long, behind what waits already: returns false,
    // and `done(true)` is called when it has gone out, `done(false)` when the port
    // was closed or lost first. A device failure calls `done(false)` and raises
    // "Write error (%d), %s".
    bool WriteChar(char byte, std::function<void(bool sent)> done = {},
                   TrafficMark mark = TrafficMark::None);
    // Sends bytes in one write, as WriteChar sends one: returns how many went out at once,
    // always the first ones; each of the rest waits in the output queue, and
    // `done(index, sent)` tells what became of it, in order. `mark` tells a traffic
    // observer what the bytes are.
    qint64 Write(const QByteArray& bytes, std::function<void(qsizetype index, bool sent)> done = {},
                 TrafficMark mark = TrafficMark::None);

    // Tells `observer` every chunk read and written from now on, as port `port` (1 or 2);
    // nullptr for none. The observer outlives the port or is taken away first.
    void setTrafficObserver(TrafficObserver* observer, int port);

    // While held, the port takes nothing more from the line, so the device's own buffer
    // fills and the line's flow control holds the peer: for an owner that can take no more
    // for now. Closing ends nothing of it: the owner lets go.
    void holdInput(bool held);

    // Bytes in the output queue, not yet gone out.
    qint64 waitingOutput() const;
    // Bytes taken from the line that ReadChar has not returned yet.
    qint64 waitingInput() const { return m_held.size() - m_heldRead; }

    // "COM3" for port number 3.
    QString comName() const;
    // The device opened, or the one Open would open now.
    QString devicePath() const;

signals:
    void OnRxChar(QObject* Sender, int Count);
    void OnOpen(QObject* Sender);
    void OnClose(QObject* Sender);
    // Closing dropped `count` bytes that the system held for the device: the last `count`
    // bytes written, each counted gone out when the line took it, never left. Raised just
    // before OnClose; never for a lost device, which could not have sent them.
    void outputDropped(qint64 count);
    void lostChanged();
    // A lost port opened again by itself; OnOpen came just before.
    void reopened();
    // An Open that had to wait (a connection across the network) is done; OnOpen came
    // just before.
    void openedLater();

private:
    struct Pending
    {
        // The byte's place in everything written since the port opened.
        qint64 position;
        std::function<void(bool sent)> done;
    };

    // Every error the port raises names it as its source.
    PlatformError portError(const QString& message, ErrorDetail detail) const;
    SerialLine::Settings settings() const;
    void applySettings();
    PlatformError openError(const QString& path, const SerialLine::OpenResult& result,
                            bool waiting) const;
    void start(const QString& path);
    // `drain`: the device is still there to send what the system holds.
    void closeDevice(bool drain);
    // Waits, at most DrainMs, for what the system holds for the device to go out; returns
    // what is still held then.
    qint64 drainOutput();
    void startWaiting(const QString& path);
    void reopen();
    void connectLater(const QString& path);
    void connected();
    void connectFailed(const SerialLine::Error& error);
    void takeInput();
    void deliver();
    void raiseRxCharLater();
    void updateReading();
    void onWritten(qint64 count);
    void settlePending(bool sent);
    [[noreturn]] void fail(const char* pattern, const SerialLine::Error& error);

    SerialLine m_line;
    DeviceWatch m_watch{this};
    QString m_deviceName = QStringLiteral("COM%d");
    QString m_openedPath;
    // An open under way that ends later (a connection across the network).
    QString m_connectingPath;
    int m_portNum = 1;
    int m_baudrate = 1200;
    TFlowControl m_flowControl = fcNone;
    // Bytes taken from the line, at most one chunk, handed out by ReadChar.
    QByteArray m_held;
    qsizetype m_heldRead = 0;
    bool m_rxQueued = false;
    // A receive event is being handled, and bytes came meanwhile.
    bool m_inRxChar = false;
    bool m_rxAgain = false;
    // Reading stopped because the output queue reached its bound.
    bool m_outputFull = false;
    // Reading stopped because the owner holds it.
    bool m_inputHeld = false;
    // Bytes handed to the line since it opened, and those known to have gone out.
    qint64 m_written = 0;
    qint64 m_sent = 0;
    std::deque<Pending> m_pending;
    TrafficObserver* m_traffic = nullptr;
    int m_trafficPort = 0;
};

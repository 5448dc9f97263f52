#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The far end of one of the program's COM ports, as the system at hand gives it: a
// pseudo-terminal pair behind a link that the settings map COMn onto (serialpeer_posix.cpp),
// or the peer of Wine's COM port mapping (serialpeer_win.cpp). While it lives, a TVaComm
// with PortNum `comNumber` opens its line; the test plays the device's other end. Settings
// written by a peer live in a configuration directory of the test's own.
class SerialPeer
{
public:
    // How the port reaches the device: as a device of its own, or across the loopback
    // through a serial server's RFC 2217 port (ser2net's). Through the server, hanging up
    // and going missing stop the server, and coming back starts it again.
    enum class Via { Device, Rfc2217 };
    // Whether this system's tests can reach a peer so.
    static bool available(Via via);

    explicit SerialPeer(int comNumber = 1, Via via = Via::Device);
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    bool isValid() const;
    int comNumber() const;
    // The path or address the program opens for the COM port (what its errors name).
    QString devicePath() const;

    // Writes every byte, waiting for the line to take them.
    void write(const QByteArray& bytes);
    // Writes what the line takes now without waiting; how many bytes went.
    qint64 writeSome(const QByteArray& bytes);
    // Waits up to timeoutMs for `count` bytes, handling Qt events meanwhile; returns what
    // arrived.
    QByteArray read(int count, int timeoutMs = 5000);
    // Everything that arrives within the window, handling Qt events meanwhile.
    QByteArray readFor(int windowMs);

    // Whether a flow-control byte the peer writes reaches the port ahead of what the line
    // holds for it already, as a device's XON does on a cable. Not so where the cable is a
    // relay that keeps order (socat between Wine's COM ports).
    bool flowControlOvertakes() const;
    // Whether the device's end of the line does XON/XOFF now, as the port asks for it.
    bool xonXoffSet() const;

    // The line hangs up, as an unplugged adapter does: the device is gone from its path.
    void hangUp();
    // Nothing is at the device path (as hangUp(), but without a line to hang up first).
    void goMissing();
    // A fresh line at the same path, as the adapter plugged in again.
    bool comeBack();

    // Another program holds the device, as a terminal program does, until release().
    // False where the system gives the test no way to, and through a server.
    bool holdElsewhere();
    void release();
    // The program may no longer open the device. False where the test cannot arrange it
    // (running with rights that open anything, or through a server).
    bool forbid();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

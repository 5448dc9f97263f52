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
    explicit SerialPeer(int comNumber = 1);
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    bool isValid() const;
    int comNumber() const;
    // The path the program opens for the COM port (what its errors name).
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

    // The line hangs up, as an unplugged adapter does: the device is gone from its path.
    void hangUp();
    // Nothing is at the device path (as hangUp(), but without a line to hang up first).
    void goMissing();
    // A fresh line at the same path, as the adapter plugged in again.
    bool comeBack();

    // Another program holds the device, as a terminal program does, until release().
    // False where the system gives the test no way to.
    bool holdElsewhere();
    void release();
    // The program may no longer open the device. False where the test cannot arrange it
    // (running with rights that open anything).
    bool forbid();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QtGlobal>
#include <memory>

// A Windows serial device opened for overlapped I/O, and the thread that waits for its
// received bytes. Each receive is handed to the main thread as received(); the thread
// waits until the handlers connected to it have returned before it reads on, so the
// main thread never competes with it for the device. Errors are Windows error codes.
class Win32Comm : public QObject
{
    Q_OBJECT

public:
    Win32Comm();
    ~Win32Comm() override;

    bool isOpen() const { return m_handle != nullptr; }
    // The raw Win32 HANDLE.
    void* handle() const { return m_handle; }

    // Opens the device exclusively; 0 or the Windows error code.
    unsigned long open(const QString& path);
    // Stops the watching thread, then closes the device. No receive follows.
    void close();

    // Starts the thread that waits for received bytes.
    void startWatching();

    // Bytes waiting: those the watcher took plus the device's input queue.
    int waiting();
    // Takes one waiting byte. False with error 0 when none was waiting.
    bool readByte(char& byte, unsigned long& error);
    // Sends one byte, waiting at most timeoutMs; false with error 0 on a timeout.
    bool writeByte(char byte, int timeoutMs, unsigned long& error);

signals:
    // On the main thread; `count` bytes are waiting.
    void received(int count);
    // On the main thread: the watcher's read failed with a Windows error code and stopped.
    void failed(unsigned long error);

private:
    struct Watcher;

    void* m_handle = nullptr;
    std::unique_ptr<Watcher> m_watcher;
    // Tells a watcher's late posts from the current one's.
    quint64 m_session = 0;
    QByteArray m_taken; // bytes the watcher read, not yet taken by readByte
};

// The system's text for a Windows error code, without the line end.
QString windowsErrorText(unsigned long code);

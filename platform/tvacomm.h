#pragma once

#include "devicewatch.h"

#include <QObject>
#include <QString>

#ifdef Q_OS_WIN
#include "win32comm.h"
#else
#include <QSerialPort>
#endif

enum TFlowControl { fcNone, fcRtsCts, fcXonXoff };

// A serial port seen as the link needs it: opened by number, one byte at a time, with its
// received, opened and closed events raised on the main thread. Failures raise
// PlatformError with the texts the operator knows.
class TVaComm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int PortNum READ PortNum WRITE setPortNum)
    Q_PROPERTY(int Baudrate READ Baudrate WRITE setBaudrate)
    Q_PROPERTY(QString DeviceName READ DeviceName WRITE setDeviceName)

public:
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

    bool Active() const { return m_port.isOpen(); }
    // Ends the lost state first: an open asked for replaces waiting for the device.
    void Open();
    // Also ends the lost state: a port the operator closed stays closed.
    void Close();

    // Closed because its device vanished, and waiting for it to come back. A lost port
    // opens again by itself, on the path it had, with the settings it had.
    bool lost() const { return m_watch.watching(); }
    // Stops waiting for the device; an open port is left open.
    void endLost();

    // Takes one waiting byte; false when none is waiting. Never waits for bytes to arrive.
    bool ReadChar(char& byte);
    // Sends one byte, waiting at most 1000 ms for room; false when it could not go out.
    // While it waits, arriving bytes are taken into the port's input, to be handled later.
    bool WriteChar(char byte);

    // "COM3" for port number 3.
    QString comName() const;
    // The device opened, or the one Open would open now.
    QString devicePath() const;

signals:
    void OnRxChar(QObject* Sender, int Count);
    void OnOpen(QObject* Sender);
    void OnClose(QObject* Sender);
    void lostChanged();
    // A lost port opened again by itself; OnOpen came just before.
    void reopened();

private:
    void openDevice(const QString& path);
    void closeDevice();
    void reopen();
    void applyLineSettings();
    [[noreturn]] void failDeviceGone(const char* pattern, int code);
#ifdef Q_OS_WIN
    void onReceived(int count);
    void onFailed(unsigned long error);
    void setUp();

    Win32Comm m_port;
#else
    void applyTerminalFlags();
    void drainInput();
    qint64 waitingInput() const;
    void raiseRxCharLater();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
#endif
    QString m_deviceName = QStringLiteral("COM%d");
    QString m_openedPath;
    // Why the last open failed, in the system's words.
    QString m_openFailure;
    DeviceWatch m_watch;
    int m_portNum = 1;
    int m_baudrate = 1200;
    TFlowControl m_flowControl = fcNone;
    bool m_destroying = false;
    // Bytes taken from the line while a write waited, older than anything Qt buffers later.
    QByteArray m_held;
    qsizetype m_heldRead = 0;
    bool m_rxQueued = false;
};

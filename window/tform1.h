#pragma once

#include "form1layout.h"

#include <QWidget>
#include <memory>

class PortChannel;

// The simulator's one window. It owns every component of the link for the whole run: the
// layout makes them, and the window binds each event to its handler here.
class TForm1 : public QWidget, public Form1Layout
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // 1 or 2 for the port whose serial component this is; 0 for anything else.
    int portNumberOf(const QObject* component) const;

    PortChannel& channel1() { return *m_channel1; }
    PortChannel& channel2() { return *m_channel2; }

    void FormCreate(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void Restart();

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Port1Click(QObject* Sender);
    void Port2Click(QObject* Sender);
    void VaComm1RxChar(QObject* Sender, int Count);
    void VaComm2RxChar(QObject* Sender, int Count);
    void VaComm1Open(QObject* Sender);
    void VaComm1Close(QObject* Sender);
    void VaComm2Open(QObject* Sender);
    void VaComm2Close(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Timer2Timer(QObject* Sender);

signals:
    // Restart has read the settings file afresh: a check of it may say what it found.
    void settingsRead();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void bindHandlers();
    void openEventLogFile();
    void showDevicePaths();
    void showLinkState();
    void openPort(TVaComm* port, int portIndex, int baudIndex);

    std::unique_ptr<PortChannel> m_channel1;
    std::unique_ptr<PortChannel> m_channel2;
};

#pragma once

#include "form1layout.h"

#include <QWidget>
#include <memory>

class LinkSession;
class PortChannel;

// The simulator's one window, a view over the link's session: it owns every component of
// the link for the whole run (the layout makes them), hands them to the session, shows what
// the session holds and forwards the operator's clicks to it.
class TForm1 : public QWidget, public Form1Layout
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // 1 or 2 for the port whose serial component this is; 0 for anything else.
    int portNumberOf(const QObject* component) const;

    LinkSession& session() { return *m_session; }
    PortChannel& channel1();
    PortChannel& channel2();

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void bindHandlers();
    void showDevicePaths();
    void showLinkState();
    void showSelection();
    // What the groups hold goes to the session before it decides: a group may have been set
    // without its click.
    void takeSelection();

    std::unique_ptr<LinkSession> m_session;
};

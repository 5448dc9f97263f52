#pragma once

#include "portchannel.h"
#include "settingsfile.h"

#include <QObject>

#include <memory>

class EventLog;
class TTimer;
class TVaComm;

// The link as a run drives it, with a window or without: both ports' channels on the
// components given to it, the operator's selection of port and rate for each, and the
// decisions of start-up, Re-start, the clash rule and Shutdown. A view shows the selection
// and forwards clicks; it decides nothing.
class LinkSession : public QObject
{
    Q_OBJECT

public:
    // The components stay their owner's, and must outlive the session. The ports are set up
    // as every run's; each port's receive, open and close events and its countdown's ticks
    // go to its channel from here on.
    LinkSession(TVaComm* port1, TTimer* timer1, TVaComm* port2, TTimer* timer2, EventLog& log,
                QObject* parent = nullptr);
    ~LinkSession() override;

    // n is 1 or 2.
    PortChannel& channel(int n) { return n == 1 ? *m_channel1 : *m_channel2; }
    const PortChannel& channel(int n) const { return n == 1 ? *m_channel1 : *m_channel2; }
    TVaComm* port(int n) const { return channel(n).port; }
    TTimer* timer(int n) const { return channel(n).timer; }
    // 1 or 2 for the port whose serial component this is; 0 for anything else.
    int portNumberOf(const QObject* component) const;

    // The countdown's start for this run, 1 to 3600 seconds: each port starts there, and
    // after a message it starts again one below (59 after 60).
    void setPollSeconds(int seconds);
    int pollSeconds() const { return m_channel1->countdownStart(); }

    // Port index: 0 none, n COMn, -1 nothing selected; baud index: the place of the rate in
    // ComPorts::Rates. Applied on the next Re-start.
    const PortSettings& selection() const { return m_selection; }
    // Takes a selection as it stands, with no rule run: what a view held when it was set
    // without its clicks.
    void setSelection(const PortSettings& selection);
    // As a click on a new item of that group: the index is clamped to the group's items, and
    // a change runs the clash rule. A baud group's change runs Port 1's check, as Port 1's
    // own group does: it is then Port 1 that gives way.
    void selectPort(int n, int index);
    void selectBaud(int n, int index);
    // The clash rule after port n's group (or a baud group, for n = 1) changed: port n moves
    // on when it now holds the other's port.
    void checkClash(int n);

    // The run begins: the log file opens, then the ports are set up as Re-start does when
    // there are settings, or every group takes its first item when there are none.
    void startUp();
    // Re-start: both ports closed, the settings file read afresh (selection, answer rules,
    // profiles), each selected port opened, its countdown running while it is open.
    void restart();
    // Shutdown: both ports closed, the countdowns stopped.
    void shutdown();
    // Save: the selection written to the settings file.
    void save();
    // Send Ack on each open port; Send Poll on Port 1 when it is open.
    void sendAck();
    void sendPoll();
    // Closing is final: a lost port no longer comes back while the run ends.
    void endRun();
    // Asks the run's owner to end the run, as the window's close box does.
    void quit() { emit quitRequested(); }

signals:
    // Re-start has read the settings file afresh: a check of it may say what it found, a
    // view may show the devices it names.
    void settingsRead();
    // The selection of a port or a rate changed.
    void selectionChanged();
    // The lamps and buttons that follow the ports may have changed: opened, closed, lost.
    void linkStateChanged();
    void quitRequested();

private:
    void bindComponents(PortChannel& channel);
    void setIndex(int& held, int index, int count, int clashPort);
    void openPort(int n);

    std::unique_ptr<PortChannel> m_channel1;
    std::unique_ptr<PortChannel> m_channel2;
    EventLog& m_log;
    PortSettings m_selection{-1, -1, -1, -1};
};

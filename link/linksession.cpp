#include "linksession.h"

#include "comports.h"
#include "eventlog.h"
#include "guard.h"
#include "pollcountdown.h"
#include "portselection.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <algorithm>

LinkSession::LinkSession(TVaComm* port1, TTimer* timer1, TVaComm* port2, TTimer* timer2,
                         EventLog& log, QObject* parent)
    : QObject(parent),
      m_channel1(std::make_unique<PortChannel>(PortTraits::port1(), port1, timer1, log)),
      m_channel2(std::make_unique<PortChannel>(PortTraits::port2(), port2, timer2, log)), m_log(log)
{
    bindComponents(*m_channel1);
    bindComponents(*m_channel2);
}

LinkSession::~LinkSession() = default;

void LinkSession::bindComponents(PortChannel& channel)
{
    PortChannel* c = &channel;
    // Every run's ports: COM1 to COM4 by name, XON/XOFF on the line.
    c->port->setDeviceName(QStringLiteral("COM%d"));
    c->port->setFlowControl(fcXonXoff);
    bindGuarded(c->port, &TVaComm::OnRxChar, this, [c](QObject*, int count) { c->receive(count); });
    bindGuarded(c->port, &TVaComm::OnOpen, this, [c](QObject*) { c->opened(); });
    bindGuarded(c->port, &TVaComm::OnClose, this, [c](QObject*) { c->closed(); });
    bindGuarded(c->timer, &TTimer::OnTimer, this, [c](QObject*) { PollCountdown::tick(*c); });
    for (auto change : {&TVaComm::OnOpen, &TVaComm::OnClose})
        connect(c->port, change, this, [this] { emit linkStateChanged(); });
    connect(c->port, &TVaComm::lostChanged, this, &LinkSession::linkStateChanged);
}

int LinkSession::portNumberOf(const QObject* component) const
{
    return component == port(1) ? 1 : component == port(2) ? 2 : 0;
}

void LinkSession::setPollSeconds(int seconds)
{
    m_channel1->setCountdownStart(seconds);
    m_channel2->setCountdownStart(seconds);
}

void LinkSession::setSelection(const PortSettings& selection)
{
    m_selection = selection;
}

void LinkSession::selectPort(int n, int index)
{
    setIndex(n == 1 ? m_selection.port1 : m_selection.port2, index, ComPorts::Count + 1, n);
}

void LinkSession::selectBaud(int n, int index)
{
    setIndex(n == 1 ? m_selection.baud1 : m_selection.baud2, index, int(ComPorts::Rates.size()), 1);
}

// As a group's item does: only a change counts, and it runs the group's click handler.
void LinkSession::setIndex(int& held, int index, int count, int clashPort)
{
    index = std::clamp(index, -1, count - 1);
    if (index == held)
        return;
    held = index;
    emit selectionChanged();
    checkClash(clashPort);
}

void LinkSession::checkClash(int n)
{
    if (!PortSelection::clashes(m_selection.port1, m_selection.port2))
        return;
    const int held = n == 1 ? m_selection.port1 : m_selection.port2;
    selectPort(n, PortSelection::nextIndex(held));
}

void LinkSession::startUp()
{
    // A log file that cannot be opened is reported on its own; the link still starts.
    guarded([this] {
        const QString path = SettingsFile::eventLogFile();
        if (!path.isEmpty())
            m_log.openFile(path);
    });
    if (SettingsFile::exists()) {
        restart();
    } else {
        selectPort(1, 0);
        selectPort(2, 0);
        selectBaud(1, 0);
        selectBaud(2, 0);
    }
}

void LinkSession::restart()
{
    m_log.retryFile();
    port(1)->Close();
    port(2)->Close();

    PortSettings settings = SettingsFile::loadPorts();
    // A port given for this run on the command line keeps its place and the file's other
    // port gives way to it (the settings check says so): what the selection held before has
    // no say then, or it could move the given port.
    const bool runPorts = PortSelection::keepRunPorts(settings);
    emit settingsRead();
    if (runPorts)
        selectPort(2, 0);
    // Each setting runs its group's clash check, so the rule compares with the other port as
    // it is at that moment: this order decides which port gives way. The baud settings run
    // Port 1's check too.
    selectPort(1, settings.port1);
    selectPort(2, settings.port2);
    selectBaud(1, settings.baud1);
    selectBaud(2, settings.baud2);

    m_channel1->setAnswerRules(SettingsFile::loadAnswerRules(1));
    m_channel2->setAnswerRules(SettingsFile::loadAnswerRules(2));
    // Read afresh, as the answer rules are; its mistakes were said with the settings'.
    for (PortChannel* channel : {m_channel1.get(), m_channel2.get()}) {
        const QString file = SettingsFile::profileFile(channel->traits.number);
        channel->setProfile(file.isEmpty() ? Profile() : Profile::load(file));
    }

    // Each port is opened on its own: one that fails is reported and does not keep the
    // other closed.
    for (int n : {1, 2})
        guarded([&] { openPort(n); });

    timer(1)->setEnabled(port(1)->Active());
    timer(2)->setEnabled(port(2)->Active());
}

void LinkSession::openPort(int n)
{
    const int portIndex = n == 1 ? m_selection.port1 : m_selection.port2;
    if (portIndex == 0)
        return;
    TVaComm* p = port(n);
    p->setPortNum(portIndex);
    // An index outside the table keeps the rate the port already has.
    if (const int rate = PortSelection::baudRate(n == 1 ? m_selection.baud1 : m_selection.baud2))
        p->setBaudrate(rate);
    p->Open();
}

void LinkSession::shutdown()
{
    port(1)->Close();
    port(2)->Close();
    timer(1)->setEnabled(false);
    timer(2)->setEnabled(false);
}

void LinkSession::save()
{
    SettingsFile::savePorts(m_selection);
}

void LinkSession::sendAck()
{
    for (PortChannel* channel : {m_channel1.get(), m_channel2.get()})
        if (channel->port->Active())
            channel->sendAck();
}

void LinkSession::sendPoll()
{
    if (port(1)->Active())
        m_channel1->sendPoll();
}

void LinkSession::endRun()
{
    port(1)->endLost();
    port(2)->endLost();
}

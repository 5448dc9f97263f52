#include "tform1.h"

#include "guard.h"
#include "pollcountdown.h"
#include "portchannel.h"
#include "portselection.h"
#include "settingsfile.h"
#include "tplogmemo.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

void TForm1::FormCreate(QObject*)
{
    // A log file that cannot be opened is reported on its own; the link still starts.
    guarded([this] { openEventLogFile(); });
    if (SettingsFile::exists()) {
        Restart();
    } else {
        Port1->setItemIndex(0);
        Port2->setItemIndex(0);
        BaudGp1->setItemIndex(0);
        BaudGp2->setItemIndex(0);
    }
}

void TForm1::Restart()
{
    VaComm1->Close();
    VaComm2->Close();

    const PortSettings settings = SettingsFile::loadPorts();
    showDevicePaths();
    // Each setting runs its group's click handler, so the clash rule compares with the
    // other group as it is at that moment: this order decides which port gives way.
    Port1->setItemIndex(settings.port1);
    Port2->setItemIndex(settings.port2);
    BaudGp1->setItemIndex(settings.baud1);
    BaudGp2->setItemIndex(settings.baud2);

    m_channel1->setAnswerRules(SettingsFile::loadAnswerRules(1));
    m_channel2->setAnswerRules(SettingsFile::loadAnswerRules(2));

    // Each port is opened on its own: one that fails is reported and does not keep the
    // other closed.
    if (Port1->ItemIndex() != 0)
        guarded([&] { openPort(VaComm1, Port1->ItemIndex(), BaudGp1->ItemIndex()); });
    if (Port2->ItemIndex() != 0)
        guarded([&] { openPort(VaComm2, Port2->ItemIndex(), BaudGp2->ItemIndex()); });

    Timer1->setEnabled(VaComm1->Active());
    Timer2->setEnabled(VaComm2->Active());
}

void TForm1::openPort(TVaComm* port, int portIndex, int baudIndex)
{
    port->setPortNum(portIndex);
    // An index outside the table keeps the rate the port already has.
    if (const int rate = PortSelection::baudRate(baudIndex))
        port->setBaudrate(rate);
    port->Open();
}

void TForm1::Button2Click(QObject*)
{
    Restart();
}

void TForm1::Button4Click(QObject*)
{
    SettingsFile::savePorts(
        {Port1->ItemIndex(), Port2->ItemIndex(), BaudGp1->ItemIndex(), BaudGp2->ItemIndex()});
}

void TForm1::Port1Click(QObject*)
{
    if (PortSelection::clashes(Port1->ItemIndex(), Port2->ItemIndex()))
        Port1->setItemIndex(PortSelection::nextIndex(Port1->ItemIndex()));
}

void TForm1::Port2Click(QObject*)
{
    if (PortSelection::clashes(Port1->ItemIndex(), Port2->ItemIndex()))
        Port2->setItemIndex(PortSelection::nextIndex(Port2->ItemIndex()));
}

void TForm1::VaComm1RxChar(QObject*, int Count)
{
    m_channel1->receive(Count);
}

void TForm1::VaComm2RxChar(QObject*, int Count)
{
    m_channel2->receive(Count);
}

void TForm1::VaComm1Open(QObject*)
{
    m_channel1->opened();
}

void TForm1::VaComm1Close(QObject*)
{
    m_channel1->closed();
}

void TForm1::VaComm2Open(QObject*)
{
    m_channel2->opened();
}

void TForm1::VaComm2Close(QObject*)
{
    m_channel2->closed();
}

void TForm1::Timer1Timer(QObject*)
{
    PollCountdown::tick(*m_channel1);
}

void TForm1::Timer2Timer(QObject*)
{
    PollCountdown::tick(*m_channel2);
}

void TForm1::Button1Click(QObject*)
{
    if (VaComm1->Active())
        m_channel1->sendAck();
    if (VaComm2->Active())
        m_channel2->sendAck();
}

void TForm1::Button3Click(QObject*)
{
    if (VaComm1->Active())
        m_channel1->sendPoll();
}

void TForm1::Button5Click(QObject*)
{
    VaComm1->Close();
    VaComm2->Close();
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
}

#include "tform1.h"

#include "comports.h"
#include "devicemap.h"
#include "guard.h"
#include "pollcountdown.h"
#include "portchannel.h"
#include "portselection.h"
#include "settingsfile.h"
#include "thhaled.h"
#include "tplogmemo.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    build(this);
    m_channel1 = std::make_unique<PortChannel>(PortTraits::port1(), VaComm1, Timer1, *Memo1);
    m_channel2 = std::make_unique<PortChannel>(PortTraits::port2(), VaComm2, Timer2, *Memo1);
    bindHandlers();
    showDevicePaths();
    showLinkState();
}

TForm1::~TForm1() = default;

int TForm1::portNumberOf(const QObject* component) const
{
    return component == VaComm1 ? 1 : component == VaComm2 ? 2 : 0;
}

void TForm1::bindHandlers()
{
    bindGuarded(VaComm1, &TVaComm::OnRxChar, this,
                [this](QObject* s, int count) { VaComm1RxChar(s, count); });
    bindGuarded(VaComm2, &TVaComm::OnRxChar, this,
                [this](QObject* s, int count) { VaComm2RxChar(s, count); });
    bindGuarded(VaComm1, &TVaComm::OnOpen, this, [this](QObject* s) { VaComm1Open(s); });
    bindGuarded(VaComm1, &TVaComm::OnClose, this, [this](QObject* s) { VaComm1Close(s); });
    bindGuarded(VaComm2, &TVaComm::OnOpen, this, [this](QObject* s) { VaComm2Open(s); });
    bindGuarded(VaComm2, &TVaComm::OnClose, this, [this](QObject* s) { VaComm2Close(s); });
    bindGuarded(Timer1, &TTimer::OnTimer, this, [this](QObject* s) { Timer1Timer(s); });
    bindGuarded(Timer2, &TTimer::OnTimer, this, [this](QObject* s) { Timer2Timer(s); });
    // The baud groups run Port1Click too: any click on them applies the clash rule, and it
    // is Port 1 that moves then. Changing that changes which port gives way.
    for (TRadioGroup* group : {Port1, BaudGp1, BaudGp2})
        bindGuarded(group, &TRadioGroup::OnClick, this, [this](QObject* s) { Port1Click(s); });
    bindGuarded(Port2, &TRadioGroup::OnClick, this, [this](QObject* s) { Port2Click(s); });
    bindGuarded(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    bindGuarded(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    bindGuarded(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    bindGuarded(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
    bindGuarded(Button5, &QPushButton::clicked, this, [this] { Button5Click(Button5); });

    // The lamps and the buttons that need an open port follow the ports.
    for (TVaComm* port : {VaComm1, VaComm2}) {
        connect(port, &TVaComm::OnOpen, this, &TForm1::showLinkState);
        connect(port, &TVaComm::OnClose, this, &TForm1::showLinkState);
        connect(port, &TVaComm::lostChanged, this, &TForm1::showLinkState);
    }
    // The counts live in the channels; the labels show them.
    connect(m_channel1.get(), &PortChannel::countdownChanged, Timer1label,
            [this](int count) { showCount(Timer1label, count); });
    connect(m_channel2.get(), &PortChannel::countdownChanged, Timer2label,
            [this](int count) { showCount(Timer2label, count); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    guarded([&] { FormCloseQuery(this, canClose); });
    if (canClose) {
        // Closing is final: a lost port must not come back while the program goes.
        VaComm1->endLost();
        VaComm2->endLost();
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::FormCloseQuery(QObject*, bool&) {}

void TForm1::openEventLogFile()
{
    const QString path = SettingsFile::eventLogFile();
    if (path.isEmpty())
        return;
    Memo1->setFileName(path);
    Memo1->openLogFile();
}

void TForm1::showDevicePaths()
{
    // One read of the settings file per port, shared by both groups.
    for (int n = 1; n <= ComPorts::Count; ++n) {
        const QString path = DeviceMap::devicePathFor(ComPorts::name(n));
        Port1->button(n)->setToolTip(path);
        Port2->button(n)->setToolTip(path);
    }
}

void TForm1::showLinkState()
{
    const bool open1 = VaComm1->Active();
    const bool open2 = VaComm2->Active();
    hhALed1->setValue(open1);
    hhALed2->setValue(open2);
    // A button that could do nothing is disabled rather than silently ignored.
    Button1->setEnabled(open1 || open2);
    Button3->setEnabled(open1);
    // Shutdown also stops a lost port from coming back.
    Button5->setEnabled(open1 || open2 || VaComm1->lost() || VaComm2->lost());
}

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
    Memo1->retryLogFile();
    VaComm1->Close();
    VaComm2->Close();

    PortSettings settings = SettingsFile::loadPorts();
    // A port given for this run on the command line keeps its place and the file's other
    // port gives way to it (the settings check says so): what the groups held before has
    // no say then, or it could move the given port.
    const bool runPorts = PortSelection::keepRunPorts(settings);
    emit settingsRead();
    showDevicePaths();
    if (runPorts)
        Port2->setItemIndex(0);
    // Each setting runs its group's click handler, so the clash rule compares with the
    // other group as it is at that moment: this order decides which port gives way.
    Port1->setItemIndex(settings.port1);
    Port2->setItemIndex(settings.port2);
    BaudGp1->setItemIndex(settings.baud1);
    BaudGp2->setItemIndex(settings.baud2);

    m_channel1->setAnswerRules(SettingsFile::loadAnswerRules(1));
    m_channel2->setAnswerRules(SettingsFile::loadAnswerRules(2));
    // Read afresh, as the answer rules are; its mistakes were said with the settings'.
    for (PortChannel* channel : {m_channel1.get(), m_channel2.get()}) {
        const QString file = SettingsFile::profileFile(channel->traits.number);
        channel->setProfile(file.isEmpty() ? Profile() : Profile::load(file));
    }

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

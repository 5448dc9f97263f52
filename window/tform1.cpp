#include "tform1.h"

#include "comports.h"
#include "devicemap.h"
#include "guard.h"
#include "linksession.h"
#include "pollcountdown.h"
#include "portchannel.h"
#include "thhaled.h"
#include "tplogmemo.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    build(this);
    m_session = std::make_unique<LinkSession>(VaComm1, Timer1, VaComm2, Timer2, *Memo1);
    bindHandlers();
    showDevicePaths();
    showLinkState();
}

TForm1::~TForm1() = default;

PortChannel& TForm1::channel1()
{
    return m_session->channel(1);
}

PortChannel& TForm1::channel2()
{
    return m_session->channel(2);
}

int TForm1::portNumberOf(const QObject* component) const
{
    return m_session->portNumberOf(component);
}

void TForm1::bindHandlers()
{
    // The ports' and countdowns' events go to the session, which binds them itself.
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

    // What the session decides, the window shows: the groups, the lamps and the buttons
    // that need an open port, the devices the settings name, the counts.
    connect(m_session.get(), &LinkSession::selectionChanged, this, &TForm1::showSelection);
    connect(m_session.get(), &LinkSession::linkStateChanged, this, &TForm1::showLinkState);
    connect(m_session.get(), &LinkSession::settingsRead, this, &TForm1::showDevicePaths);
    connect(&channel1(), &PortChannel::countdownChanged, Timer1label,
            [this](int count) { showCount(Timer1label, count); });
    connect(&channel2(), &PortChannel::countdownChanged, Timer2label,
            [this](int count) { showCount(Timer2label, count); });
    // A quit asked of the session is the close box's.
    connect(m_session.get(), &LinkSession::quitRequested, this, &QWidget::close,
            Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    guarded([&] { FormCloseQuery(this, canClose); });
    if (canClose) {
        m_session->endRun();
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::FormCloseQuery(QObject*, bool&) {}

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

void TForm1::showSelection()
{
    const PortSettings& held = m_session->selection();
    const std::pair<TRadioGroup*, int> shown[]{
        {Port1, held.port1}, {Port2, held.port2}, {BaudGp1, held.baud1}, {BaudGp2, held.baud2}};
    for (const auto& [group, index] : shown) {
        // Shown, not clicked: the session has run the rule already.
        const QSignalBlocker quiet(group);
        group->setItemIndex(index);
    }
}

void TForm1::takeSelection()
{
    m_session->setSelection(
        {Port1->ItemIndex(), Port2->ItemIndex(), BaudGp1->ItemIndex(), BaudGp2->ItemIndex()});
}

void TForm1::FormCreate(QObject*)
{
    takeSelection();
    m_session->startUp();
}

void TForm1::Restart()
{
    takeSelection();
    m_session->restart();
}

void TForm1::Button2Click(QObject*)
{
    Restart();
}

void TForm1::Button4Click(QObject*)
{
    takeSelection();
    m_session->save();
}

void TForm1::Port1Click(QObject*)
{
    takeSelection();
    m_session->checkClash(1);
}

void TForm1::Port2Click(QObject*)
{
    takeSelection();
    m_session->checkClash(2);
}

void TForm1::VaComm1RxChar(QObject*, int Count)
{
    channel1().receive(Count);
}

void TForm1::VaComm2RxChar(QObject*, int Count)
{
    channel2().receive(Count);
}

void TForm1::VaComm1Open(QObject*)
{
    channel1().opened();
}

void TForm1::VaComm1Close(QObject*)
{
    channel1().closed();
}

void TForm1::VaComm2Open(QObject*)
{
    channel2().opened();
}

void TForm1::VaComm2Close(QObject*)
{
    channel2().closed();
}

void TForm1::Timer1Timer(QObject*)
{
    PollCountdown::tick(channel1());
}

void TForm1::Timer2Timer(QObject*)
{
    PollCountdown::tick(channel2());
}

void TForm1::Button1Click(QObject*)
{
    m_session->sendAck();
}

void TForm1::Button3Click(QObject*)
{
    m_session->sendPoll();
}

void TForm1::Button5Click(QObject*)
{
    m_session->shutdown();
}

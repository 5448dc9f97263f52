#include "tform1.h"

#include "comports.h"
#include "devicemap.h"
#include "guard.h"
#include "portchannel.h"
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

namespace {

// The window was laid out for an 8-point sans-serif; Liberation Sans has the metrics of
// the face it was drawn with, DejaVu Sans is the fallback that every Debian has.
QFont layoutFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* owner, const char* name, const QString& text, int left, int top, int width)
{
    auto* widget = place(new QLabel(text, owner), name, left, top, width, 13);
    // A caption grows to its text rather than be clipped when the font runs wider.
    if (widget->sizeHint().width() > width)
        widget->resize(widget->sizeHint().width(), 13);
    return widget;
}

// A countdown label: its text changes every second and is at most two digits, so its size
// is fixed and a new count is painted at once. A label otherwise asks the event loop, by a
// queued request each time its text changes, to lay the window out and to repaint it; under
// Wine every such request costs the loop several calls into its server.
QLabel* countdownLabel(QWidget* owner, const char* name, int left)
{
    QLabel* widget = label(owner, name, QStringLiteral("60"), left, 224, 12);
    widget->setFixedSize(widget->size());
    return widget;
}

void showCount(QLabel* label, int count)
{
    label->setAttribute(Qt::WA_UpdatesDisabled, true);
    label->setNum(count);
    label->setAttribute(Qt::WA_UpdatesDisabled, false);
    label->repaint();
}

QPushButton* button(QWidget* owner, const char* name, const QString& text, int top)
{
    return place(new QPushButton(text, owner), name, 136, top, 65, 25);
}

TRadioGroup* group(QWidget* owner, const char* name, const QString& caption,
                   const QStringList& items, int left, int top, int height)
{
    auto* widget = place(new TRadioGroup(owner), name, left, top, 105, height);
    widget->setTitle(caption);
    widget->setItems(items);
    return widget;
}

QStringList portItems()
{
    QStringList items{QStringLiteral("Not Configured")};
    for (int n = 1; n <= ComPorts::Count; ++n)
        items.append(QStringLiteral("Use Comm %1").arg(n));
    return items;
}

QStringList rateItems()
{
    QStringList items;
    for (const int rate : ComPorts::Rates)
        items.append(QString::number(rate));
    return items;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    buildLayout();
    m_channel1 = std::make_unique<PortChannel>(PortTraits::port1(), VaComm1, Timer1, *Memo1);
    m_channel2 = std::make_unique<PortChannel>(PortTraits::port2(), VaComm2, Timer2, *Memo1);
    bindHandlers();
    showDevicePaths();
    showLinkState();
}

TForm1::~TForm1() = default;

void TForm1::buildLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QEL simulator Ver1.00"));
    setFont(layoutFont());
    move(326, 102);
    setFixedSize(338, 453);

    Label1 = label(this, "Label1", QStringLiteral("Event Window:"), 16, 16, 73);
    Memo1 = place(new TplogMemo(this), "Memo1", 16, 32, 305, 185);
    Memo1->setIncDateTime(true);
    Memo1->setMaxLines(100);
    Memo1->setCheckTimeout(200);
    Memo1->setFileAppend(true);
    Memo1->setTrimming(true);
    Label2 = label(this, "Label2", QStringLiteral("Time to next poll:"), 16, 224, 80);
    Timer1label = countdownLabel(this, "Timer1label", 107);
    Label4 = label(this, "Label4", QStringLiteral("Time to next poll:"), 216, 224, 80);
    Timer2label = countdownLabel(this, "Timer2label", 308);

    const QStringList ports = portItems();
    const QStringList rates = rateItems();
    // The spaces after the port captions leave room for the lamp on the group's edge.
    Port1 = group(this, "Port1", QStringLiteral("Port 1          "), ports, 16, 240, 100);
    Port2 = group(this, "Port2", QStringLiteral("Port 2          "), ports, 216, 240, 100);
    // Their first item starts below the lamp that sits on the caption line.
    Port1->setItemsTop(25);
    Port2->setItemsTop(25);
    BaudGp1 = group(this, "BaudGp1", QStringLiteral("Port 1 Baud rate"), rates, 16, 348, 85);
    BaudGp2 = group(this, "BaudGp2", QStringLiteral("Port 2 Baud rate"), rates, 216, 348, 85);

    Button2 = button(this, "Button2", QStringLiteral("Re-start"), 248);
    Button5 = button(this, "Button5", QStringLiteral("Shutdown"), 288);
    Button4 = button(this, "Button4", QStringLiteral("Save setup"), 328);
    Button1 = button(this, "Button1", QStringLiteral("Send Ack"), 368);
    Button3 = button(this, "Button3", QStringLiteral("Send Poll"), 408);

    hhALed1 = place(new ThhALed(this), "hhALed1", 64, 248, 16, 16);
    hhALed2 = place(new ThhALed(this), "hhALed2", 264, 248, 16, 16);
    hhALed1->setBlink(false);
    hhALed2->setBlink(false);

    QWidget* tabOrder[] = {Memo1, Button1, Button2, Button3, Button4,
                           Port1, Port2,   BaudGp1, BaudGp2, Button5};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    VaComm1 = new TVaComm(this);
    VaComm2 = new TVaComm(this);
    for (TVaComm* port : {VaComm1, VaComm2}) {
        port->setDeviceName(QStringLiteral("COM%d"));
        port->setFlowControl(fcXonXoff);
    }
    VaComm1->setObjectName(QStringLiteral("VaComm1"));
    VaComm2->setObjectName(QStringLiteral("VaComm2"));
    // Both countdowns run from the moment the window exists.
    Timer1 = new TTimer(this);
    Timer2 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2->setObjectName(QStringLiteral("Timer2"));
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
        const QString path = devicePathFor(ComPorts::name(n));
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

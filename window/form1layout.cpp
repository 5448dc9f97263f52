#include "form1layout.h"

#include "comports.h"
#include "thhaled.h"
#include "tplogmemo.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The window was laid out for an 8-point sans-serif; Liberation Sans has the metrics of
// the face it was drawn with, DejaVu Sans is the fallback that every Debian has.
QFont layoutFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies(Form1Layout::faces());
    font.setPixelSize(11);
    return font;
}

// The rates' digits stand apart: where a face's hinted zero fills its whole advance (Wine's
// GDI at this size: 6 px of ink in 6 px), two zeros would touch, so the captions get a
// pixel between their glyphs. The Linux build's zero has a pixel to spare and is left alone.
void keepDigitsApart(QWidget* group)
{
    QFont font = layoutFont();
    const QFontMetrics metrics(font);
    const QChar zero = QLatin1Char('0');
    if (metrics.horizontalAdvance(zero) - metrics.boundingRect(zero).width() >= 1)
        return;
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    for (QRadioButton* item : group->findChildren<QRadioButton*>())
        item->setFont(font);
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

QStringList Form1Layout::faces()
{
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
            QStringLiteral("DejaVu Sans")};
}

void Form1Layout::build(QWidget* form)
{
    form->setObjectName(QStringLiteral("Form1"));
    form->setWindowTitle(QStringLiteral("QEL simulator Ver1.00"));
    form->setFont(layoutFont());
    form->move(326, 102);
    form->setFixedSize(338, 453);

    Label1 = label(form, "Label1", QStringLiteral("Event Window:"), 16, 16, 73);
    Memo1 = place(new TplogMemo(form), "Memo1", 16, 32, 305, 185);
    Memo1->setIncDateTime(true);
    Memo1->setMaxLines(100);
    Memo1->setCheckTimeout(200);
    Memo1->setFileAppend(true);
    Memo1->setTrimming(true);
    Label2 = label(form, "Label2", QStringLiteral("Time to next poll:"), 16, 224, 80);
    Timer1label = countdownLabel(form, "Timer1label", 107);
    Label4 = label(form, "Label4", QStringLiteral("Time to next poll:"), 216, 224, 80);
    Timer2label = countdownLabel(form, "Timer2label", 308);

    const QStringList ports = portItems();
    const QStringList rates = rateItems();
    // The spaces after the port captions leave room for the lamp on the group's edge.
    Port1 = group(form, "Port1", QStringLiteral("Port 1          "), ports, 16, 240, 100);
    Port2 = group(form, "Port2", QStringLiteral("Port 2          "), ports, 216, 240, 100);
    // Their first item starts below the lamp that sits on the caption line.
    Port1->setItemsTop(25);
    Port2->setItemsTop(25);
    BaudGp1 = group(form, "BaudGp1", QStringLiteral("Port 1 Baud rate"), rates, 16, 348, 85);
    BaudGp2 = group(form, "BaudGp2", QStringLiteral("Port 2 Baud rate"), rates, 216, 348, 85);
    keepDigitsApart(BaudGp1);
    keepDigitsApart(BaudGp2);

    Button2 = button(form, "Button2", QStringLiteral("Re-start"), 248);
    Button5 = button(form, "Button5", QStringLiteral("Shutdown"), 288);
    Button4 = button(form, "Button4", QStringLiteral("Save setup"), 328);
    Button1 = button(form, "Button1", QStringLiteral("Send Ack"), 368);
    Button3 = button(form, "Button3", QStringLiteral("Send Poll"), 408);

    hhALed1 = place(new ThhALed(form), "hhALed1", 64, 248, 16, 16);
    hhALed2 = place(new ThhALed(form), "hhALed2", 264, 248, 16, 16);
    hhALed1->setBlink(false);
    hhALed2->setBlink(false);

    QWidget* tabOrder[] = {Memo1, Button1, Button2, Button3, Button4,
                           Port1, Port2,   BaudGp1, BaudGp2, Button5};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The link's session sets them up as every run's ports.
    VaComm1 = new TVaComm(form);
    VaComm2 = new TVaComm(form);
    VaComm1->setObjectName(QStringLiteral("VaComm1"));
    VaComm2->setObjectName(QStringLiteral("VaComm2"));
    // Both countdowns run from the moment the window exists.
    Timer1 = new TTimer(form);
    Timer2 = new TTimer(form);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2->setObjectName(QStringLiteral("Timer2"));
}

void showCount(QLabel* label, int count)
{
    label->setAttribute(Qt::WA_UpdatesDisabled, true);
    label->setNum(count);
    label->setAttribute(Qt::WA_UpdatesDisabled, false);
    label->repaint();
}

#pragma once

#include <QStringList>

class QLabel;
class QPushButton;
class QWidget;
class TplogMemo;
class TRadioGroup;
class TTimer;
class TVaComm;
class ThhALed;

// The window as laid out: every component by the name the layout gives it, in its place and
// with its properties. What the components do together is TForm1's business.
struct Form1Layout
{
    QLabel* Label1 = nullptr;
    TplogMemo* Memo1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Timer1label = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Timer2label = nullptr;
    TRadioGroup* Port1 = nullptr;
    TRadioGroup* Port2 = nullptr;
    TRadioGroup* BaudGp1 = nullptr;
    TRadioGroup* BaudGp2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    ThhALed* hhALed1 = nullptr;
    ThhALed* hhALed2 = nullptr;
    TVaComm* VaComm1 = nullptr;
    TVaComm* VaComm2 = nullptr;
    TTimer* Timer1 = nullptr;
    TTimer* Timer2 = nullptr;

    // Makes every component, owned by `form`, and gives the form its name, title, font,
    // place and fixed size.
    void build(QWidget* form);
    // The faces the window is drawn in, the first one found.
    static QStringList faces();
};

// Shows a new count on a countdown label, painted at once: no layout or repaint request is
// queued for the event loop.
void showCount(QLabel* label, int count);

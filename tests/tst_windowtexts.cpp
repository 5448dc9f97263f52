#include "tempconfig.h"
#include "tform1.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

// The window's captions in whatever font the system gives it: each has room for its text.
// On Windows this runs on the system's own platform and font engines, not the offscreen
// one.
class TestWindowTexts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void captionsFitTheirWidgets();
    void rateDigitsStandApart();

private:
    // Every caption the window draws, with the widget that draws it.
    QList<QPair<QWidget*, QString>> captions() const;

    std::unique_ptr<TempConfig> m_config;
    std::unique_ptr<TForm1> m_form;
};

void TestWindowTexts::init()
{
    m_config = std::make_unique<TempConfig>();
    m_form = std::make_unique<TForm1>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestWindowTexts::cleanup()
{
    m_form.reset();
    m_config.reset();
}

QList<QPair<QWidget*, QString>> TestWindowTexts::captions() const
{
    QList<QPair<QWidget*, QString>> out;
    for (auto* w : m_form->findChildren<QLabel*>())
        out.append({w, w->text()});
    for (auto* w : m_form->findChildren<QAbstractButton*>())
        out.append({w, w->text()});
    for (auto* w : m_form->findChildren<QGroupBox*>())
        out.append({w, w->title().trimmed()});
    return out;
}

void TestWindowTexts::captionsFitTheirWidgets()
{
    QStringList clipped;
    for (const auto& [widget, text] : captions()) {
        const QFontMetricsF metrics(widget->font());
        const qreal textWidth = metrics.horizontalAdvance(text);
        qreal room = widget->width() - 16; // a group box's frame and its title's margins
        if (qobject_cast<QLabel*>(widget)) {
            room = widget->contentsRect().width();
        } else if (qobject_cast<QAbstractButton*>(widget)) {
            // Where the style draws the text: inside the frame, right of the indicator.
            QStyleOptionButton option;
            option.initFrom(widget);
            const auto element = qobject_cast<QRadioButton*>(widget)
                                     ? QStyle::SE_RadioButtonContents
                                     : QStyle::SE_PushButtonContents;
            room = widget->style()->subElementRect(element, &option, widget).width();
        }
        if (textWidth > room)
            clipped << QStringLiteral("\"%1\" needs %2 of %3").arg(text).arg(textWidth).arg(room);
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

void TestWindowTexts::rateDigitsStandApart()
{
    // Each digit of a rate is ink of its own, columns apart: two zeros that touch read as
    // one blot, which no width check sees.
    QStringList crowded;
    for (auto* button : m_form->findChildren<QRadioButton*>()) {
        const QString text = button->text();
        if (text.isEmpty() || !text.front().isDigit())
            continue;
        const QImage image = button->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect room =
            button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button) &
            image.rect();
        int glyphs = 0;
        bool inInk = false;
        for (int x = room.left(); x <= room.right(); ++x) {
            bool ink = false;
            for (int y = room.top(); y <= room.bottom() && !ink; ++y)
                ink = qGray(image.pixel(x, y)) < 128;
            glyphs += ink && !inInk;
            inInk = ink;
        }
        if (glyphs < text.size())
            crowded << QStringLiteral("\"%1\" drawn as %2 apart").arg(text).arg(glyphs);
    }
    QVERIFY2(crowded.isEmpty(), qPrintable(crowded.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"

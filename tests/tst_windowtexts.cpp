#include "tempconfig.h"
#include "tform1.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGroupBox>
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

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"

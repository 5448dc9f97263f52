/*
 * Checks a lamp widget by rendering it and comparing pixels, and by following its blink phase and
 * timer. The wanted image is built from the lamp's own picture and colour properties, then
 * compared with a grab of the widget. Phase 0 goes with the lit picture and phase 1 with the unlit
 * one; a blink timer is expected only while both the value and the blink switch are on. Some tests
 * set a 60000 ms interval and tick by hand, others use short intervals and let the event loop run.
 * The flood fill tests work on plain images without a widget.
 */
#include "errorrecorder.h"
#include "platformerror.h"
#include "thhaled.h"
#include "ttimer.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The alpha byte must be FF: QImage::pixel returns opaque values for RGB32 images, and the
// comparisons take in all 32 bits.
constexpr QRgb Lime = 0xFF00FF00;
constexpr QRgb Silver = 0xFFC0C0C0;

// Grabbing renders the widget without putting it on screen. The conversion matters because
// QImage's equality is false for images of different formats, and expectedLook returns RGB32 too.
QImage shown(ThhALed& led)
{
    return led.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPoint centre(const QWidget& w)
{
    return {w.width() / 2, w.height() / 2};
}

// What the lamp should show: its picture with the lens in the state's colour and, without
// the frame, the surround in the border colour.
QImage expectedLook(const ThhALed& led, bool lit)
{
    QImage image = QImage(ThhALed::pictureName(led.LEDStyle(), led.Bordered()))
                       .convertToFormat(QImage::Format_RGB32);
    // The lens colour comes from the lamp's current properties, so the expectation follows a
    // colour set by the test.
    const QRgb lens = (lit ? led.TrueColor() : led.FalseColor()).rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The else branch matters: with the default FalseColor a lens pixel turns from Lime to
            // Silver here, and a separate second test would then take it for surround and paint it
            // in the border colour.
            if (image.pixel(x, y) == Lime)
                image.setPixel(x, y, lens);
            else if (image.pixel(x, y) == Silver && !led.Bordered())
                image.setPixel(x, y, led.BorderColor().rgb());
        }
    }
    return image;
}

// Rows of a small fixture: '#' lime, 'R' red, '.' black.
QImage fixture(const QStringList& rows)
{
    // The first row sets the width, so there must be at least one row and all rows must have the
    // same length; a longer one would write outside the image, a shorter one would leave pixels
    // unset.
    QImage image(rows.first().size(), rows.size(), QImage::Format_RGB32);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x)
            image.setPixel(x, y,
                           rows[y][x] == '#'   ? Lime
                           : rows[y][x] == 'R' ? qRgb(255, 0, 0)
                                               : qRgb(0, 0, 0));
    return image;
}

} // namespace

// QtTest runs the private slots in the order of declaration, and a slot whose name ends in _data
// supplies the rows for the slot it is named after. Each test builds its own lamp, so no state
// passes between them.
class TestThhALed : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void looks_data();
    void looks();
    void recolour_data();
    void recolour();
    void valueTwiceMakesOneTimer();
    void intervalReachesTheTimer();
    void blinkAlternates();
    void blinkSwitch();
    void stoppingInsideOnTimer();
    void tickErrorsAreShown();
    void mouse();
    void floodFill_data();
    void floodFill();
    void floodFillLargeArea();
};

void TestThhALed::construction()
{
    ThhALed led;
    QCOMPARE(led.size(), QSize(16, 16));
    QCOMPARE(led.TrueColor(), QColor(0x00, 0xFF, 0x00));
    QCOMPARE(led.FalseColor(), QColor(0xC0, 0xC0, 0xC0));
    // The default border colour is compared with the application palette, not a constant, because
    // it depends on the style in use.
    QCOMPARE(led.BorderColor(), QGuiApplication::palette().color(QPalette::Button));
    QVERIFY(led.Blink());
    QVERIFY(led.Bordered());
    QVERIFY(!led.Value());
    QCOMPARE(led.Interval(), 1000);
    QCOMPARE(led.LEDStyle(), ThhALed::LEDSmall);
    QCOMPARE(led.phase(), 1);
    // Blink is on by default, but the value is off, so there is nothing to blink and no timer.
    QVERIFY(!led.blinkTimer());

    const QImage image = shown(led);
    QCOMPARE(image.pixel(centre(led)), Silver);
    QCOMPARE(image, expectedLook(led, false));
}

void TestThhALed::looks_data()
{
    QTest::addColumn<ThhALed::TLEDStyle>("style");
    QTest::addColumn<bool>("bordered");
    QTest::addColumn<QSize>("size");
    const struct
    {
        ThhALed::TLEDStyle style;
        QSize size;
    } styles[] = {{ThhALed::LEDSmall, {16, 16}},    {ThhALed::LEDLarge, {22, 22}},
                  {ThhALed::LEDSqSmall, {16, 16}},  {ThhALed::LEDSqLarge, {22, 22}},
                  {ThhALed::LEDVertical, {16, 22}}, {ThhALed::LEDHorizontal, {22, 16}}};
    // Six styles, each with and without the frame, give twelve rows. The picture's base name
    // labels the row, so a failure points at the picture concerned.
    for (const auto& s : styles) {
        for (bool bordered : {true, false}) {
            const QString name = QFileInfo(ThhALed::pictureName(s.style, bordered)).baseName();
            QTest::newRow(qPrintable(name)) << s.style << bordered << s.size;
        }
    }
}

void TestThhALed::looks()
{
    QFETCH(ThhALed::TLEDStyle, style);
    QFETCH(bool, bordered);
    QFETCH(QSize, size);

    ThhALed led;
    // Red is neither marker colour, so a surround that was left unpainted cannot pass for a
    // painted one.
    led.setBorderColor(Qt::red);
    led.setLEDStyle(style);
    led.setBordered(bordered);
    QCOMPARE(led.size(), size);

    QImage image = shown(led);
    QCOMPARE(image.pixel(centre(led)), Silver);
    QCOMPARE(image, expectedLook(led, false));
    if (!bordered)
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));

    // Blinking goes off before the value goes on, so the lamp stays lit and no tick can change the
    // picture between the grabs.
    led.setBlink(false);
    led.setValue(true);
    image = shown(led);
    QCOMPARE(image.pixel(centre(led)), Lime);
    QCOMPARE(image, expectedLook(led, true));
    if (!bordered)
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
}

void TestThhALed::recolour_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<bool>("value");
    for (const char* property : {"TrueColor", "FalseColor", "BorderColor"}) {
        QTest::newRow(qPrintable(QString("%1 while blinking").arg(property)))
            << QByteArray(property) << true;
        QTest::newRow(qPrintable(QString("%1 while off").arg(property)))
            << QByteArray(property) << false;
    }
}

// A new colour rebuilds both pictures; a blinking lamp starts again from lit.
void TestThhALed::recolour()
{
    QFETCH(QByteArray, property);
    QFETCH(bool, value);

    ThhALed led;
    led.setBordered(false);
    // A minute between ticks keeps the real timer out of the test; only the call to BlinkTick
    // below moves the phase.
    led.setInterval(60000);
    led.setValue(value);
    // A lamp that is on starts at phase 0, and one tick takes it to 1. Both kinds of row therefore
    // reach the colour change at phase 1, and a return to 0 afterwards can only come from the
    // restart.
    if (value)
        led.BlinkTick();
    QCOMPARE(led.phase(), 1);

    led.setProperty(property, QColor(Qt::blue));
    QCOMPARE(led.property(property).value<QColor>(), QColor(Qt::blue));
    QVERIFY(led.Blink());
    QCOMPARE(led.phase(), value ? 0 : 1);
    QCOMPARE(led.blinkTimer() != nullptr, value);
    // The restart must keep the interval that was set, not fall back to the default 1000.
    if (value)
        QCOMPARE(led.blinkTimer()->Interval(), 60000);

    // ShowOn and ShowOff bring up each picture whatever the value is, so both are checked for the
    // new colour in every row.
    led.ShowOn();
    QCOMPARE(shown(led), expectedLook(led, true));
    led.ShowOff();
    QCOMPARE(shown(led), expectedLook(led, false));
}

void TestThhALed::valueTwiceMakesOneTimer()
{
    ThhALed led;
    led.setValue(true);
    led.setValue(true);
    // Counting the child timers catches a second one that blinkTimer() alone would not reveal.
    QCOMPARE(led.findChildren<TTimer*>().size(), 1);
    const TTimer* timer = led.blinkTimer();
    led.StartBlink();
    QCOMPARE(led.blinkTimer(), timer);
    QCOMPARE(led.findChildren<TTimer*>().size(), 1);
}

void TestThhALed::intervalReachesTheTimer()
{
    ThhALed led;
    led.setInterval(250);
    led.setValue(true);
    QVERIFY(led.blinkTimer());
    QCOMPARE(led.blinkTimer()->Interval(), 250);
    // The interval has to reach a timer that is already running as well as one created later.
    led.setInterval(40);
    QCOMPARE(led.blinkTimer()->Interval(), 40);
    led.setValue(false);
    QVERIFY(!led.blinkTimer());
    // The lamp keeps the interval itself, so it outlasts the timer.
    QCOMPARE(led.Interval(), 40);
}

void TestThhALed::blinkAlternates()
{
    ThhALed led;
    led.setInterval(30);
    QList<int> phases;
    QList<QObject*> senders;
    QElapsedTimer sinceOn;
    qint64 firstTickAfter = -1;
    connect(&led, &ThhALed::OnTimer, this, [&](QObject* sender) {
        // Only the first tick is timed; -1 means that none has come yet. The phase is read inside
        // the handler, which shows that it has already changed when OnTimer is emitted.
        if (firstTickAfter < 0)
            firstTickAfter = sinceOn.elapsed();
        phases.append(led.phase());
        senders.append(sender);
    });

    // The clock starts before the lamp does, so the measured time cannot come out shorter than the
    // real wait.
    sinceOn.start();
    led.setValue(true);
    QCOMPARE(led.phase(), 0);
    QCOMPARE(shown(led).pixel(centre(led)), Lime);
    QTRY_VERIFY(phases.size() >= 4);
    // Lighting the lamp gives phase 0, so the first tick records 1. More than four ticks may have
    // arrived by now, hence the cut to the first four.
    QCOMPARE(phases.mid(0, 4), QList<int>({1, 0, 1, 0}));
    QVERIFY(std::all_of(senders.begin(), senders.end(), [&](QObject* s) { return s == &led; }));
    // Five milliseconds of slack below the interval of 30 let a slightly early tick pass, but not
    // one fired at the start.
    QVERIFY2(firstTickAfter >= 25, qPrintable(QString::number(firstTickAfter)));

    led.setValue(false);
    QCOMPARE(led.phase(), 1);
    QVERIFY(!led.blinkTimer());
    const auto ticks = phases.size();
    // Four intervals long, so a timer that survived the switch-off would have added ticks.
    QTest::qWait(120);
    QCOMPARE(phases.size(), ticks);
    QCOMPARE(shown(led).pixel(centre(led)), Silver);
}

void TestThhALed::blinkSwitch()
{
    ThhALed led;
    led.setInterval(60000);
    led.setBlink(false);
    led.setValue(true);
    QCOMPARE(led.phase(), 0);
    QVERIFY(!led.blinkTimer());

    // Turning blinking on for a lamp that is already lit must start the timer without a new
    // setValue.
    led.setBlink(true);
    QVERIFY(led.blinkTimer());
    led.BlinkTick();
    QCOMPARE(led.phase(), 1);

    // Stopping the blink leaves the lamp lit and steady, whatever phase it was in.
    led.setBlink(false);
    QCOMPARE(led.phase(), 0);
    QVERIFY(!led.blinkTimer());
}

void TestThhALed::stoppingInsideOnTimer()
{
    ThhALed led;
    led.setInterval(10);
    int ticks = 0;
    // The handler switches the lamp off during the timer's own tick, so the lamp must cope with
    // losing its timer before the tick has finished.
    connect(&led, &ThhALed::OnTimer, this, [&] {
        ++ticks;
        led.setValue(false);
    });
    led.setValue(true);
    QTRY_COMPARE(ticks, 1);
    QVERIFY(!led.blinkTimer());
    QTest::qWait(60);
    QCOMPARE(ticks, 1);
    QCOMPARE(led.phase(), 1);
}

void TestThhALed::tickErrorsAreShown()
{
    // Declared before the lamp and so destroyed after it, the recorder is there for as long as the
    // lamp can tick.
    ErrorRecorder errors;
    ThhALed led;
    led.setInterval(10);
    int ticks = 0;
    connect(&led, &ThhALed::OnTimer, this, [&] {
        if (++ticks == 1)
            throw PlatformError("lamp handler failed");
    });
    led.setValue(true);
    // A second tick proves that the exception neither stopped the timer nor left the event loop.
    // The recorded text has a full stop that the thrown one lacks.
    QTRY_VERIFY(ticks >= 2);
    QCOMPARE(errors.texts, QStringList{"lamp handler failed."});
}

void TestThhALed::mouse()
{
    ThhALed led;
    QSignalSpy enter(&led, &ThhALed::OnMouseEnter);
    QSignalSpy leave(&led, &ThhALed::OnMouseLeave);
    QSignalSpy click(&led, &ThhALed::OnClick);

    // Enter and leave are sent straight to the widget, so the test does not depend on a visible
    // window or on where the pointer is.
    QEnterEvent enterEvent(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&led, &enterEvent);
    QEvent leaveEvent(QEvent::Leave);
    QCoreApplication::sendEvent(&led, &leaveEvent);
    QCOMPARE(enter.size(), 1);
    QCOMPARE(enter.first().first().value<QObject*>(), &led);
    QCOMPARE(leave.size(), 1);
    QCOMPARE(leave.first().first().value<QObject*>(), &led);

    QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(click.size(), 1);
    QCOMPARE(click.first().first().value<QObject*>(), &led);
    // The click count stays at 1: the right button does not raise OnClick.
    QTest::mouseClick(&led, Qt::RightButton, {}, QPoint(8, 8));
    QCOMPARE(click.size(), 1);
}

void TestThhALed::floodFill_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("area round a corner")
        << QStringList{"##.", ".#.", ".##"} << QPoint(0, 0) << QStringList{"RR.", ".R.", ".RR"};
    // Only the centre pixel changes, since the fill spreads through shared edges and not through
    // corners.
    QTest::newRow("diagonal is no link")
        << QStringList{"#..", ".#.", "..#"} << QPoint(1, 1) << QStringList{"#..", ".R.", "..#"};
    // Points are column, then row: (2, 1) is in the right-hand column, which turns red while the
    // left one stays lime behind the wall.
    QTest::newRow("wall splits the area")
        << QStringList{"#.#", "#.#", "#.#"} << QPoint(2, 1) << QStringList{"#.R", "#.R", "#.R"};
    QTest::newRow("start on another colour")
        << QStringList{"##", ".#"} << QPoint(0, 1) << QStringList{"##", ".#"};
    // The image is two pixels wide, so column 2 is the first one outside it.
    QTest::newRow("start outside")
        << QStringList{"##", "##"} << QPoint(2, 0) << QStringList{"##", "##"};
}

void TestThhALed::floodFill()
{
    QFETCH(QStringList, before);
    QFETCH(QPoint, start);
    QFETCH(QStringList, after);

    QImage image = fixture(before);
    floodFillSurface(image, start, Lime, qRgb(255, 0, 0));
    QCOMPARE(image, fixture(after));
}

// An area far larger than any lamp: a recursive fill would overflow the stack here.
void TestThhALed::floodFillLargeArea()
{
    QImage image(2000, 2000, QImage::Format_RGB32);
    image.fill(Lime);
    floodFillSurface(image, {1000, 1000}, Lime, qRgb(255, 0, 0));
    // The fill starts in the middle, so opposite corners show that it spread in every direction.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(1999, 1999), qRgb(255, 0, 0));

    // Filling with the surface's own colour must end, and change nothing.
    floodFillSurface(image, {0, 0}, qRgb(255, 0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(500, 500), qRgb(255, 0, 0));
}

// Widgets need a full application object, which this macro creates. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestThhALed)
#include "tst_thhaled.moc"

#include "thhaled.h"

#include "guard.h"
#include "ttimer.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <vector>

namespace {

// Colours the pictures are drawn in, which BuildBitmaps replaces.
constexpr QRgb LensColour = 0x00FF00;
constexpr QRgb SurroundColour = 0xC0C0C0;

struct StyleInfo
{
    int width;
    int height;
    const char* picture;
};

constexpr StyleInfo Styles[] = {
    {16, 16, "SM"},   {22, 22, "LG"}, {16, 16, "SQSM"},
    {22, 22, "SQLG"}, {16, 22, "VT"}, {22, 16, "HZ"},
};

const StyleInfo& styleInfo(ThhALed::TLEDStyle style)
{
    return Styles[static_cast<int>(style)];
}

} // namespace

void floodFillSurface(QImage& image, QPoint start, QRgb surface, QRgb fill)
{
    if (!image.rect().contains(start))
        return;
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    surface = qRgb(qRed(surface), qGreen(surface), qBlue(surface));
    fill = qRgb(qRed(fill), qGreen(fill), qBlue(fill));
    // Filling a surface with its own colour would never run out of pixels to visit.
    if (surface == fill)
        return;

    auto pixel = [&image](int x, int y) -> QRgb& {
        return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
    };
    // An explicit stack: a recursive fill runs out of call stack on a large area.
    std::vector<QPoint> pending{start};
    while (!pending.empty()) {
        const QPoint p = pending.back();
        pending.pop_back();
        if (!image.rect().contains(p) || pixel(p.x(), p.y()) != surface)
            continue;
        pixel(p.x(), p.y()) = fill;
        pending.push_back({p.x() + 1, p.y()});
        pending.push_back({p.x() - 1, p.y()});
        pending.push_back({p.x(), p.y() + 1});
        pending.push_back({p.x(), p.y() - 1});
    }
}

ThhALed::ThhALed(QWidget* owner) : QWidget(owner)
{
    resize(16, 16);
    m_trueColor = QColor::fromRgb(0x00FF00);
    m_falseColor = QColor::fromRgb(0xC0C0C0);
    // Button face: the colour of the surface the lamp usually sits on.
    m_borderColor = QGuiApplication::palette().color(QPalette::Button);
    BuildBitmaps();
}

ThhALed::~ThhALed()
{
    StopBlink();
    FreeBitmaps();
}

QString ThhALed::pictureName(TLEDStyle style, bool bordered)
{
    return QStringLiteral(":/leds/%1%2.bmp")
        .arg(bordered ? QLatin1Char('B') : QLatin1Char('N'))
        .arg(QLatin1String(styleInfo(style).picture));
}

QSize ThhALed::pictureSize(TLEDStyle style)
{
    return {styleInfo(style).width, styleInfo(style).height};
}

void ThhALed::BuildBitmaps()
{
    FreeBitmaps();
    resize(pictureSize(m_ledStyle));
    const QString name = pictureName(m_ledStyle, m_bordered);
    const QImage picture = QImage(name).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        qWarning("ThhALed: picture %s is missing", qPrintable(name));
    m_lit = picture;
    m_unlit = picture;

    // The control has the picture's size; the picture's own centre stays right even if a
    // window manager enlarges a top-level lamp.
    const QPoint centre(picture.width() / 2, picture.height() / 2);
    floodFillSurface(m_lit, centre, LensColour, m_trueColor.rgb());
    floodFillSurface(m_unlit, centre, LensColour, m_falseColor.rgb());
    if (!m_bordered) {
        floodFillSurface(m_lit, {0, 0}, SurroundColour, m_borderColor.rgb());
        floodFillSurface(m_unlit, {0, 0}, SurroundColour, m_borderColor.rgb());
    }
}

void ThhALed::FreeBitmaps()
{
    m_lit = QImage();
    m_unlit = QImage();
}

// Qt widgets draw only inside paintEvent, so showing a picture means choosing the phase
// and asking for a paint.
void ThhALed::ShowOn()
{
    m_phase = 0;
    update();
}

void ThhALed::ShowOff()
{
    m_phase = 1;
    update();
}

void ThhALed::StartBlink()
{
    if (m_blinkTimer)
        return;
    m_phase = 0;
    m_blinkTimer = new TTimer(this);
    m_blinkTimer->setInterval(m_interval);
    bindGuarded(m_blinkTimer, &TTimer::OnTimer, this, [this] { BlinkTick(); });
}

void ThhALed::StopBlink()
{
    if (!m_blinkTimer)
        return;
    // An OnTimer handler may stop the blink, and the timer must not be deleted inside its
    // own signal: silence it now, free it once control is back in the event loop.
    m_blinkTimer->setEnabled(false);
    m_blinkTimer->deleteLater();
    m_blinkTimer = nullptr;
}

void ThhALed::BlinkTick()
{
    m_phase = 1 - m_phase;
    update();
    emit OnTimer(this);
}

void ThhALed::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    if (value) {
        ShowOn();
        if (m_blink)
            StartBlink();
    } else {
        StopBlink();
        ShowOff();
    }
}

void ThhALed::setBlink(bool blink)
{
    if (blink == m_blink)
        return;
    if (m_value)
        ShowOn();
    else
        ShowOff();
    m_blink = blink;
    if (blink && m_value)
        StartBlink();
    else
        StopBlink();
}

namespace {

// A new colour needs new bitmaps; pausing the blink around the rebuild makes it start
// again from lit.
template <typename Store> void recolour(ThhALed& led, Store store)
{
    const bool blink = led.Blink();
    if (blink)
        led.setBlink(false);
    store();
    led.BuildBitmaps();
    led.setBlink(blink);
    led.update();
}

} // namespace

void ThhALed::setTrueColor(const QColor& color)
{
    if (color != m_trueColor)
        recolour(*this, [&] { m_trueColor = color; });
}

void ThhALed::setFalseColor(const QColor& color)
{
    if (color != m_falseColor)
        recolour(*this, [&] { m_falseColor = color; });
}

void ThhALed::setBorderColor(const QColor& color)
{
    if (color != m_borderColor)
        recolour(*this, [&] { m_borderColor = color; });
}

void ThhALed::setBordered(bool bordered)
{
    if (bordered == m_bordered)
        return;
    m_bordered = bordered;
    BuildBitmaps();
    update();
}

void ThhALed::setLEDStyle(TLEDStyle style)
{
    if (style == m_ledStyle)
        return;
    m_ledStyle = style;
    BuildBitmaps();
    update();
}

void ThhALed::setInterval(int ms)
{
    m_interval = ms;
    if (m_blinkTimer)
        m_blinkTimer->setInterval(ms);
}

void ThhALed::paintEvent(QPaintEvent*)
{
    const QImage& bitmap = m_phase == 0 ? m_lit : m_unlit;
    if (bitmap.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), bitmap);
}

void ThhALed::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    emit OnMouseEnter(this);
}

void ThhALed::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit OnMouseLeave(this);
}

// A click is a left press and release both on the lamp. The press is accepted so that
// the release comes back here rather than to the parent.
void ThhALed::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    event->accept();
}

void ThhALed::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit OnClick(this);
    else
        QWidget::mouseReleaseEvent(event);
}

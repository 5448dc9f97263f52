#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class TTimer;

// Turns the 4-connected area of colour `surface` that holds `start` into `fill`. Nothing
// changes when `start` is outside the image or of another colour.
void floodFillSurface(QImage& image, QPoint start, QRgb surface, QRgb fill);

// A small indicator lamp: one of two pictures, lit or unlit, blinking while lit if asked.
// The lens of the picture takes TrueColor when lit and FalseColor when unlit; without the
// frame, the surround takes BorderColor.
class ThhALed : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor TrueColor READ TrueColor WRITE setTrueColor)
    Q_PROPERTY(QColor FalseColor READ FalseColor WRITE setFalseColor)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(bool Blink READ Blink WRITE setBlink)
    Q_PROPERTY(bool Bordered READ Bordered WRITE setBordered)
    Q_PROPERTY(bool Value READ Value WRITE setValue)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    Q_PROPERTY(TLEDStyle LEDStyle READ LEDStyle WRITE setLEDStyle)

public:
    enum TLEDStyle { LEDSmall, LEDLarge, LEDSqSmall, LEDSqLarge, LEDVertical, LEDHorizontal };
    Q_ENUM(TLEDStyle)

    explicit ThhALed(QWidget* owner = nullptr);
    ~ThhALed() override;

    QColor TrueColor() const { return m_trueColor; }
    void setTrueColor(const QColor& color);
    QColor FalseColor() const { return m_falseColor; }
    void setFalseColor(const QColor& color);
    QColor BorderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    bool Blink() const { return m_blink; }
    void setBlink(bool blink);
    bool Bordered() const { return m_bordered; }
    void setBordered(bool bordered);
    bool Value() const { return m_value; }
    void setValue(bool value);
    int Interval() const { return m_interval; }
    void setInterval(int ms);
    TLEDStyle LEDStyle() const { return m_ledStyle; }
    void setLEDStyle(TLEDStyle style);

    // Loads the picture of the style into both bitmaps and colours them; sets the size.
    void BuildBitmaps();
    void FreeBitmaps();
    void ShowOn();
    void ShowOff();
    // Starts from lit; a running blink is left alone.
    void StartBlink();
    void StopBlink();
    void BlinkTick();

    // 0 shows the lit bitmap, 1 the unlit one.
    int phase() const { return m_phase; }
    // The running blink timer, or null when not blinking.
    const TTimer* blinkTimer() const { return m_blinkTimer; }

    // The resource path of a style's picture, e.g. ":/leds/BSM.bmp".
    static QString pictureName(TLEDStyle style, bool bordered);
    static QSize pictureSize(TLEDStyle style);

signals:
    void OnTimer(QObject* Sender);
    void OnMouseEnter(QObject* Sender);
    void OnMouseLeave(QObject* Sender);
    void OnClick(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_lit;
    QImage m_unlit;
    TTimer* m_blinkTimer = nullptr;
    QColor m_trueColor;
    QColor m_falseColor;
    QColor m_borderColor;
    bool m_bordered = true;
    bool m_blink = true;
    TLEDStyle m_ledStyle = LEDSmall;
    int m_interval = 1000;
    bool m_value = false;
    int m_phase = 1;
    bool m_pressed = false;
};

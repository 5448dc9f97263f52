// The lamp pictures and the icon as the program's resources hold them. The lamp control
// recolours its pictures by flood fill, so these checks are about what a fill can reach.
#include <QFile>
#include <QImage>
#include <QSet>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

// Colours are compared as whole 32-bit values, alpha included. An RGB32 image reports alpha as FF
// for each pixel, so these constants need it too: 0x0000FF00 would never match.
constexpr QRgb Lime = 0xFF00FF00;
constexpr QRgb Silver = 0xFFC0C0C0;
constexpr QRgb White = 0xFFFFFFFF;

// The colours that fileFormat() accepts, matched exactly: a pixel one step off, such as
// 0xFFC0C0C1, fails.
const QSet<QRgb> Vga16 = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                          0xFF008080, 0xFF808080, Silver,     0xFFFF0000, Lime,       0xFFFFFF00,
                          0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, White};

// Converting to RGB32 fixes alpha at FF, so pixels can be compared with the constants above
// whatever palette the file has.
QImage loadRgb(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Bits per pixel as written in the file's info header.
int bmpBitCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    // The field is two bytes at offset 28, so 30 bytes are the least that can be read. A missing,
    // short or non-BMP file gives -1, which equals no bit count and fails the caller's comparison.
    if (bytes.size() < 30 || !bytes.startsWith("BM"))
        return -1;
    // Read from the raw file because QImage has no four-bit format, so a loaded image cannot tell
    // how it was stored.
    return qFromLittleEndian<quint16>(bytes.constData() + 28);
}

// The 4-connected area of the start pixel's colour.
QSet<QPoint> area(const QImage& image, QPoint start)
{
    const QRgb colour = image.pixel(start);
    QSet<QPoint> seen{start};
    std::vector<QPoint> pending{start};
    // An explicit stack takes the place of recursion. The loop ends because a pixel is put into
    // seen before it is pushed, so each one is pushed once at most.
    while (!pending.empty()) {
        const QPoint p = pending.back();
        pending.pop_back();
        for (QPoint n : {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)}) {
            // The bounds test must come first, since pixel() is only valid for points inside the
            // image.
            if (image.rect().contains(n) && image.pixel(n) == colour && !seen.contains(n)) {
                seen.insert(n);
                pending.push_back(n);
            }
        }
    }
    return seen;
}

// Finds the colour wherever it is, connected or not. When this set equals area(), one fill from
// the start pixel reaches every pixel of that colour.
QSet<QPoint> pixelsOf(const QImage& image, QRgb colour)
{
    QSet<QPoint> found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                found.insert({x, y});
    return found;
}

// Points at an edge get neighbours outside the image, so callers test image.rect() before they
// read a pixel.
QList<QPoint> fourNeighbours(QPoint p)
{
    return {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)};
}

} // namespace

class TestLedPictures : public QObject
{
    Q_OBJECT

private:
    // Kept out of the private slots, or Qt Test would run it as a test of its own.
    void pictures();

private slots:
    void fileFormat_data() { pictures(); }
    void fileFormat();
    void lens_data() { pictures(); }
    void lens();
    void surround_data() { pictures(); }
    void surround();
    void icon();
};

void TestLedPictures::pictures()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("bordered");
    const struct
    {
        const char* name;
        QSize size;
    } shapes[] = {{"SM", {16, 16}},   {"LG", {22, 22}}, {"SQSM", {16, 16}},
                  {"SQLG", {22, 22}}, {"VT", {16, 22}}, {"HZ", {22, 16}}};
    for (const auto& shape : shapes) {
        for (bool bordered : {true, false}) {
            // The first letter tells the frame: "SM" becomes "BSM" with one and "NSM" without,
            // giving :/leds/BSM.bmp and :/leds/NSM.bmp. Six shapes make twelve rows.
            const QString name = (bordered ? "B" : "N") + QString::fromLatin1(shape.name);
            QTest::newRow(qPrintable(name)) << ":/leds/" + name + ".bmp" << shape.size << bordered;
        }
    }
}

void TestLedPictures::fileFormat()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QCOMPARE(bmpBitCount(path), 4);
    const QImage image(path);
    // A picture that failed to load has an empty size and stops here.
    QCOMPARE(image.size(), size);
    QVERIFY(image.colorCount() <= 16);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            QVERIFY2(Vga16.contains(rgb.pixel(x, y)),
                     qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
}

void TestLedPictures::lens()
{
    QFETCH(QString, path);
    const QImage image = loadRgb(path);
    // With even sizes this is the lower right of the four middle pixels: 8,8 in a 16 by 16
    // picture.
    const QPoint centre(image.width() / 2, image.height() / 2);

    QCOMPARE(image.pixel(centre), Lime);
    const QSet<QPoint> lens = area(image, centre);
    // Equal sets mean that no lime pixel lies apart from the lens, where a fill from the centre
    // would miss it.
    QCOMPARE(lens, pixelsOf(image, Lime));

    // White counts as lens so that a highlight several pixels wide still passes.
    const auto inLens = [&](QPoint p) { return lens.contains(p) || image.pixel(p) == White; };
    bool highlight = false;
    for (QPoint p : pixelsOf(image, White)) {
        const auto around = fourNeighbours(p);
        // One white pixel with all four neighbours in the lens is enough. White at the picture's
        // edge cannot qualify, as a neighbour falls outside.
        highlight |= std::all_of(around.begin(), around.end(),
                                 [&](QPoint n) { return image.rect().contains(n) && inLens(n); });
    }
    QVERIFY2(highlight, "no white highlight inside the lens");

    // With the default unlit colour the lens turns silver; if it touched the silver
    // surround, filling the surround would flood the lens too.
    for (QPoint p : lens)
        for (QPoint n : fourNeighbours(p))
            QVERIFY(!image.rect().contains(n) || image.pixel(n) != Silver);
}

void TestLedPictures::surround()
{
    QFETCH(QString, path);
    QFETCH(bool, bordered);
    const QImage image = loadRgb(path);

    if (bordered) {
        // The frame runs round the whole edge.
        for (int x = 0; x < image.width(); ++x) {
            // Any colour but silver passes, so a gap in the frame shows up as a silver edge pixel.
            QVERIFY(image.pixel(x, 0) != Silver);
            QVERIFY(image.pixel(x, image.height() - 1) != Silver);
        }
        for (int y = 0; y < image.height(); ++y) {
            QVERIFY(image.pixel(0, y) != Silver);
            QVERIFY(image.pixel(image.width() - 1, y) != Silver);
        }
    } else {
        QCOMPARE(image.pixel(0, 0), Silver);
        // Without a frame, one fill from the top left corner must reach all the silver there is.
        QCOMPARE(area(image, {0, 0}), pixelsOf(image, Silver));
    }
}

void TestLedPictures::icon()
{
    const QString path = ":/icon.bmp";
    QCOMPARE(bmpBitCount(path), 4);
    const QImage image(path);
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.colorCount() <= 16);
}

QTEST_GUILESS_MAIN(TestLedPictures)
#include "tst_ledpictures.moc"

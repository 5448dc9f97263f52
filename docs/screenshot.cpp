// Draws the window as it looks after the README's trial, into a PNG for the README; given a
// second file, the traffic window of the same run after a little more, into that.
#include "devicemap.h"
#include "settingsfile.h"
#include "tform1.h"
#include "trafficrun.h"
#include "trafficwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Peer
{
    Peer()
    {
        char name[128] = {};
        ::openpty(&master, &slave, name, nullptr, nullptr);
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        path = name;
    }
    ~Peer()
    {
        ::close(master);
        ::close(slave);
    }
    void send(const char* text) const
    {
        if (::write(master, text, strlen(text)) < 0)
            perror("write");
    }

    int master = -1;
    int slave = -1;
    QByteArray path;
};

void settle(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Offscreen there is no window manager to draw the frame, so the picture gets a plain
// caption bar of its own with the window's icon and title.
QImage framed(QWidget& window)
{
    const QPixmap client = window.grab();
    constexpr int border = 3;
    constexpr int caption = 22;
    QImage image(client.width() + 2 * border, client.height() + caption + 2 * border,
                 QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0xC0, 0xC0, 0xC0));
    QLinearGradient bar(0, 0, image.width(), 0);
    bar.setColorAt(0, QColor(0x00, 0x00, 0x80));
    bar.setColorAt(1, QColor(0x10, 0x84, 0xD0));
    const QRect captionRect(border, border, client.width(), caption - 2);
    painter.fillRect(captionRect, bar);
    painter.drawPixmap(border + 3, border + 2, window.windowIcon().pixmap(16, 16));
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(captionRect.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    painter.drawPixmap(border, border + caption, client);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: screenshot OUTPUT.png [TRAFFIC.png]\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    Peer one, two;
    QFile ini(config.path() + "/ferrin.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
              "[Devices]\nCOM1=" +
              one.path + "\nCOM2=" + two.path + "\n");
    ini.close();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rovorav"));
    DeviceMap::setMap({SettingsFile::devicePath, SettingsFile::devicePathEntry});
    TrafficRun traffic;
    TForm1 form;
    traffic.attach(form);
    form.FormCreate(&form);
    form.show();
    if (argc == 3)
        traffic.showWindow();
    // The README's trial: a message, the peer's ACK and poll, a minute of silence on both
    // ports, and the peer's answer to each poll; the newest line is at the bottom.
    one.send("HELLO\r\n");
    settle(100);
    one.send("\x06");
    settle(100);
    two.send("S");
    settle(100);
    two.send("TEMP 21.5\xC2\xB0"
             "C\r\n");
    settle(300);
    for (int minute = 0; minute < 2; ++minute) {
        for (int tick = 0; tick < 61; ++tick) {
            form.Timer1Timer(&form);
            form.Timer2Timer(&form);
        }
        settle(100);
        one.send("\x06");
        settle(100);
    }
    one.send("\x1B[1mREADY\r\n");
    settle(400);
    if (!framed(form).save(QString::fromLocal8Bit(argv[1])))
        return 1;
    if (argc == 2)
        return 0;
    // The peer holds Port 2's answer with XOFF for a while, and the operator sends an ACK.
    two.send("\x13STATUS?\r");
    settle(250);
    two.send("\x11");
    settle(100);
    form.Button1Click(&form);
    settle(100);
    one.send("DATA 0123456789ABCDEF0123456789\r\n");
    settle(250);
    TrafficWindow* window = traffic.window();
    window->resize(1100, 460);
    // The row of the peer's question, its bytes in the dump below the table.
    window->findNext(QStringLiteral("STATUS"), false);
    settle(300);
    return framed(*window).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

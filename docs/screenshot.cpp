// Draws the window as it looks after the README's trial, into a PNG for the README; given a
// second file, the traffic window of the same run after a little more, into that.
#include "devicemap.h"
#include "runtraffic.h"
#include "settingsfile.h"
#include "tform1.h"
#include "tplogmemo.h"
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

// Runs the event loop until the log's newest line is `line`, so the picture shows each step
// of the trial done, however slow the machine.
bool waitForLine(const TForm1& form, const QString& line)
{
    const QDeadlineTimer deadline(10000);
    while (form.Memo1->Lines().isEmpty() || !form.Memo1->Lines().constLast().endsWith(line)) {
        if (deadline.hasExpired()) {
            fprintf(stderr, "screenshot: no log line \"%s\"\n", qPrintable(line));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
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
    RunTraffic heard;
    TForm1 form;
    heard.join(form.session());
    TrafficRun traffic(heard);
    traffic.attach(form);
    if (argc == 3)
        traffic.showWindow();
    form.FormCreate(&form);
    form.show();
    // The README's trial: both ports open on the cables, then the peer's message, its ACK
    // and, on Port 2, its poll.
    if (!waitForLine(form, QStringLiteral("Port 2, Comm 2 Opened")))
        return 1;
    one.send("HELLO\r\n");
    if (!waitForLine(form, QStringLiteral("Port 1, Message acknowledged")))
        return 1;
    one.send("\x06");
    if (!waitForLine(form, QStringLiteral("Port 1, received \"ACK\"")))
        return 1;
    two.send("S");
    if (!waitForLine(form, QStringLiteral("Port 2 received \"Poll\"")))
        return 1;
    // What is logged is drawn at the next repaint of the log.
    const QDeadlineTimer painted(200);
    while (!painted.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!framed(form).save(QString::fromLocal8Bit(argv[1])))
        return 1;
    if (argc == 2)
        return 0;
    // The peer holds Port 2's answer with XOFF for a while, the operator sends an ACK, and a
    // message longer than a row's sixteen bytes comes.
    two.send("\x13STATUS?\r");
    if (!waitForLine(form, QStringLiteral("Port 2, Ack waiting for the peer's XON")))
        return 1;
    const QDeadlineTimer held(250);
    while (!held.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    two.send("\x11");
    if (!waitForLine(form, QStringLiteral("Port 2, Message acknowledged")))
        return 1;
    form.Button1Click(&form);
    one.send("DATA 0123456789ABCDEF0123456789\r\n");
    if (!waitForLine(form, QStringLiteral("Port 1, Message acknowledged")))
        return 1;
    TrafficWindow* window = traffic.window();
    window->resize(1100, 460);
    // The row of the peer's question, its bytes in the dump below the table.
    window->findNext(QStringLiteral("STATUS"), false);
    const QDeadlineTimer shown(300);
    while (!shown.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return framed(*window).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

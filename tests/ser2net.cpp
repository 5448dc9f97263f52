/*
 * Runs ser2net as a child process that offers one serial device on a loopback TCP port. The
 * constructor picks the port and writes the configuration once, so start() and stop() can
 * alternate while the address stays the same. start() waits until the system's table shows the
 * port listening, and gives up if the child exits or ten seconds pass.
 */
#include "ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Empty when neither PATH nor the two sbin folders have it; installed() and start() test for that.
QString program()
{
    // Debian puts it where only root's PATH looks.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    return found.isEmpty() ? QStandardPaths::findExecutable(
                                 QStringLiteral("ser2net"),
                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")})
                           : found;
}

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind() lets the kernel choose a free one and getsockname()
    // tells which. A result of 0 means failure, and start() then refuses to run.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Read from the system's table: a probe connection would be a client of the server, and
// hold the device from the program for a moment.
bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90" and 80 becomes
    // ":0050".
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        // The second column is the local address and the fourth the state, where 0A is listening.
        // The size check skips the empty row after the last newline.
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace

Ser2net::Ser2net(const QString& devicePath) : m_port(freePort())
{
    // Closed, and so flushed, when the constructor returns, before start() can launch the reader
    // of it.
    QFile config(m_dir.filePath(QStringLiteral("ser2net.yaml")));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("connection: &c1\n"
                                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                    "  connector: serialdev,%2,9600n81,local\n")
                         .arg(m_port)
                         .arg(devicePath)
                         .toLocal8Bit());
    }
    m_process.setProgram(program());
    // -n keeps the server in the foreground, so m_process is the server itself: its state shows an
    // early exit, and terminate() reaches it.
    m_process.setArguments({QStringLiteral("-n"), QStringLiteral("-c"), config.fileName(),
                            QStringLiteral("-P"), m_dir.filePath(QStringLiteral("pid"))});
    // It says "Unable to start mdns" where no mDNS is: nothing the tests need.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::installed()
{
    return !program().isEmpty();
}

QString Ser2net::url() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
}

bool Ser2net::start()
{
    if (m_port == 0 || m_process.program().isEmpty())
        return false;
    m_process.start();
    if (!m_process.waitForStarted())
        return false;
    const QDeadlineTimer deadline(10000);
    while (!listening(m_port)) {
        // A server that exits early, for instance over its configuration, ends the wait at once.
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void Ser2net::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A server that ignores the polite request for ten seconds is killed, then waited for so that
    // a later start() finds the process ended.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

#include "serialpeer.h"

#include "ptypair.h"
#include "ser2net.h"
#include "tempconfig.h"

#include <QFile>

#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One configuration directory for every peer alive at a time, mapping COMn onto each
// peer's link.
struct SharedConfig
{
    void write() const
    {
        QStringList paths;
        const int last = links.empty() ? 0 : links.rbegin()->first;
        for (int n = 1; n <= last; ++n)
            paths.append(links.count(n) ? links.at(n) : QStringLiteral("/dev/no-such-tty"));
        config.writeIni(TempConfig::devices(paths));
    }

    TempConfig config;
    std::map<int, QString> links;
};

std::weak_ptr<SharedConfig> s_shared;

} // namespace

// The program opens a link; the link points at the slave of a raw pty pair whose master is
// the peer. Re-pointing the link at a fresh pair is the device plugged in again. Through a
// server, the program opens the server's address instead, and the pair stays.
struct SerialPeer::Private
{
    void pointLink() const
    {
        QFile::remove(link);
        if (pty)
            QFile::link(pty->slavePath(), link);
    }
    QString opened() const { return server ? server->url() : link; }

    std::shared_ptr<SharedConfig> shared;
    int comNumber = 1;
    QString link;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    // Another program's descriptor with its flock on the device.
    int holder = -1;
    std::unique_ptr<Ser2net> server;
    bool serving = false;
};

bool SerialPeer::available(Via via)
{
    return via == Via::Device || Ser2net::installed();
}

SerialPeer::SerialPeer(int comNumber, Via via) : d(std::make_unique<Private>())
{
    d->shared = s_shared.lock();
    if (!d->shared) {
        d->shared = std::make_shared<SharedConfig>();
        s_shared = d->shared;
    }
    d->comNumber = comNumber;
    d->link = d->shared->config.path() + QStringLiteral("/com%1").arg(comNumber);
    if (via == Via::Rfc2217 && d->pty->isValid()) {
        d->server = std::make_unique<Ser2net>(d->pty->slavePath());
        d->serving = d->server->start();
    } else {
        d->pointLink();
    }
    d->shared->links[comNumber] = d->opened();
    d->shared->write();
}

SerialPeer::~SerialPeer()
{
    release();
    d->shared->links.erase(d->comNumber);
}

bool SerialPeer::isValid() const
{
    return d->pty && d->pty->isValid() && (!d->server || d->serving);
}

int SerialPeer::comNumber() const
{
    return d->comNumber;
}

QString SerialPeer::devicePath() const
{
    return d->opened();
}

void SerialPeer::write(const QByteArray& bytes)
{
    if (d->pty)
        d->pty->write(bytes);
}

qint64 SerialPeer::writeSome(const QByteArray& bytes)
{
    if (!d->pty)
        return 0;
    const ssize_t n = ::write(d->pty->masterFd(), bytes.constData(), size_t(bytes.size()));
    return std::max<ssize_t>(n, 0);
}

QByteArray SerialPeer::read(int count, int timeoutMs)
{
    return d->pty ? d->pty->read(count, timeoutMs) : QByteArray();
}

QByteArray SerialPeer::readFor(int windowMs)
{
    return d->pty ? d->pty->readFor(windowMs) : QByteArray();
}

bool SerialPeer::flowControlOvertakes() const
{
    return true;
}

bool SerialPeer::xonXoffSet() const
{
    termios tio{};
    return d->pty && ::tcgetattr(d->pty->masterFd(), &tio) == 0 && (tio.c_iflag & IXON);
}

void SerialPeer::hangUp()
{
    if (d->server) {
        d->server->stop();
        d->serving = false;
        return;
    }
    release();
    if (d->pty)
        d->pty->closeMaster();
    d->pty.reset();
    d->pointLink();
}

void SerialPeer::goMissing()
{
    if (d->server) {
        d->server->stop();
        d->serving = false;
        return;
    }
    QFile::remove(d->link);
}

bool SerialPeer::comeBack()
{
    if (d->server) {
        d->serving = d->server->start();
        return d->serving;
    }
    release();
    d->pty = std::make_unique<PtyPair>();
    d->pointLink();
    return isValid();
}

bool SerialPeer::holdElsewhere()
{
    release();
    if (!d->pty || d->server)
        return false;
    // As picocom and tio hold a device.
    d->holder = ::open(QFile::encodeName(d->pty->slavePath()).constData(),
                       O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return d->holder >= 0 && ::flock(d->holder, LOCK_EX | LOCK_NB) == 0;
}

void SerialPeer::release()
{
    if (d->holder >= 0)
        ::close(d->holder);
    d->holder = -1;
}

bool SerialPeer::forbid()
{
    // Root opens whatever the mode says; the program test covers it as another user.
    if (::geteuid() == 0 || !d->pty || d->server)
        return false;
    return ::chmod(QFile::encodeName(d->pty->slavePath()).constData(), 0) == 0;
}

#include "controlendpoint.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The socket's address for the path; false when the path cannot be one (empty, too long).
bool socketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

} // namespace

struct ControlPeer::Private
{
    int fd = -1;
    QByteArray out;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    ControlPeer* owner = nullptr;
    // It sends no more; it has gone, reading nothing more either.
    bool inputEnded = false;
    bool gone = false;

    void flush()
    {
        const bool had = !out.isEmpty();
        while (!out.isEmpty() && !gone) {
            const ssize_t n = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
            if (n > 0) {
                out.remove(0, qsizetype(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                // It went away without reading: what waits for it is for nobody.
                gone = true;
                out.clear();
            }
        }
        writable->setEnabled(!out.isEmpty() && !gone);
        if (had && out.isEmpty())
            emit owner->drained();
    }
};

ControlPeer::ControlPeer(std::unique_ptr<Private> p) : d(std::move(p))
{
    d->owner = this;
    d->readable = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Read);
    d->writable = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Write);
    d->writable->setEnabled(false);
    connect(d->readable.get(), &QSocketNotifier::activated, this, &ControlPeer::readyRead);
    connect(d->writable.get(), &QSocketNotifier::activated, this, [this] { d->flush(); });
}

ControlPeer::~ControlPeer()
{
    d->readable.reset();
    d->writable.reset();
    ::close(d->fd);
}

bool ControlPeer::read(QByteArray& into)
{
    char buffer[16384];
    // A few reads at most: a client that sends without end still lets the link and the
    // others be heard, and is read again at the next turn of the event loop.
    for (int reads = 0; reads < 4 && !d->inputEnded; ++reads) {
        const ssize_t n = ::recv(d->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buffer, qsizetype(n));
            if (n < qsizetype(sizeof buffer))
                break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            d->inputEnded = true;
        }
    }
    // The end of its input would make the notifier fire without end.
    if (d->inputEnded)
        d->readable->setEnabled(false);
    return !d->inputEnded;
}

void ControlPeer::write(const QByteArray& bytes)
{
    if (d->gone)
        return;
    d->out += bytes;
    if (!d->writable->isEnabled())
        d->flush();
}

qint64 ControlPeer::queued() const
{
    return d->out.size();
}

struct ControlEndpoint::Private
{
    ControlEndpoint::Accepted accepted;
    ControlEndpoint::Refused refused;
    int fd = -1;
    QByteArray path;
    // The socket file made, so that only it is removed at the end, not one put in its
    // place since.
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    void accept()
    {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // The socket's mode keeps other users out of a folder they may enter; the
            // peer's own credentials keep them out everywhere (root included).
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
                credentials.uid != ::getuid()) {
                ::close(client);
                refused(credentials.uid, credentials.pid);
                continue;
            }
            auto peer = std::make_unique<ControlPeer::Private>();
            peer->fd = client;
            accepted(std::make_unique<ControlPeer>(std::move(peer)));
        }
    }
};

ControlEndpoint::ControlEndpoint(Accepted accepted, Refused refused)
    : d(std::make_unique<Private>())
{
    d->accepted = std::move(accepted);
    d->refused = std::move(refused);
}

ControlEndpoint::~ControlEndpoint()
{
    if (d->fd < 0)
        return;
    d->notifier.reset();
    ::close(d->fd);
    struct stat now
    {
    };
    if (::lstat(d->path.constData(), &now) == 0 && now.st_dev == d->device &&
        now.st_ino == d->inode)
        ::unlink(d->path.constData());
}

QString ControlEndpoint::systemName(const QString& path)
{
    return path;
}

bool ControlEndpoint::listen(const QString& path, QString& error)
{
    sockaddr_un address;
    if (!socketAddress(path, address)) {
        error = QStringLiteral("Cannot make control socket %1: the path is longer than a "
                               "socket's %2 bytes")
                    .arg(path)
                    .arg(sizeof address.sun_path - 1);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Cannot make control socket %1: %2").arg(path, why);
        return false;
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(systemText(errno));
    struct stat there
    {
    };
    if (::lstat(name.constData(), &there) == 0) {
        if (!S_ISSOCK(there.st_mode)) {
            ::close(fd);
            return fail(QStringLiteral("something that is no socket is there"));
        }
        // A socket nobody listens on is what a run that ended badly leaves: it is ours to
        // replace. One that answers belongs to a live program.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int result =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int code = errno;
        ::close(probe);
        if (result == 0 || code != ECONNREFUSED) {
            ::close(fd);
            return fail(result == 0 ? QStringLiteral("another program listens there")
                                    : systemText(code));
        }
        ::unlink(name.constData());
    }
    // Made with no rights for anyone else from the start: there is no moment at which
    // another user could connect.
    const mode_t umask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(umask);
    if (bound != 0) {
        ::close(fd);
        return fail(bindError == EADDRINUSE ? QStringLiteral("another program took it meanwhile")
                                            : systemText(bindError));
    }
    struct stat made
    {
    };
    if (::listen(fd, 16) != 0 || ::lstat(name.constData(), &made) != 0) {
        const int code = errno;
        ::unlink(name.constData());
        ::close(fd);
        return fail(systemText(code));
    }
    d->fd = fd;
    d->path = name;
    d->device = made.st_dev;
    d->inode = made.st_ino;
    d->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] { d->accept(); });
    return true;
}

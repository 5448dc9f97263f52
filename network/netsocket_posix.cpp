#include "netsocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

NetSocket::Error systemError(int code)
{
    return {code, QString::fromLocal8Bit(std::strerror(code))};
}

} // namespace

NetSocket::Handle NetSocket::connectTo(const QString& host, quint16 port, Error& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int code =
            ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found)) {
        error = {ENOENT, QString::fromLocal8Bit(::gai_strerror(code))};
        return NoHandle;
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError(errno);
        ::freeaddrinfo(found);
        return NoHandle;
    }
    // Answers are single bytes: each goes out at once, not held for company.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
    const int code = errno;
    ::freeaddrinfo(found);
    if (result != 0 && code != EINPROGRESS) {
        error = systemError(code);
        ::close(fd);
        return NoHandle;
    }
    return fd;
}

NetSocket::Error NetSocket::connectResult(Handle handle)
{
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(int(handle), SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        code = errno;
    return code ? systemError(code) : Error();
}

void NetSocket::keepAlive(Handle handle)
{
    const int fd = int(handle);
    const int on = 1;
    const int idle = 30;
    const int interval = 10;
    const int count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Bytes the peer does not take for as long also end the connection.
    const unsigned int timeoutMs = (idle + interval * count) * 1000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

qint64 NetSocket::send(Handle handle, const char* data, qint64 size, Error& error)
{
    const ssize_t n = ::send(int(handle), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    error = systemError(errno);
    return -1;
}

qint64 NetSocket::receive(Handle handle, char* data, qint64 size, Error& error)
{
    const ssize_t n = ::recv(int(handle), data, size_t(size), MSG_DONTWAIT);
    if (n > 0)
        return n;
    if (n == 0) {
        error = {ECONNRESET, QStringLiteral("Connection closed by the server")};
        return -1;
    }
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    error = systemError(errno);
    return -1;
}

qint64 NetSocket::unsent(Handle handle)
{
    int queued = 0;
    if (::ioctl(int(handle), SIOCOUTQ, &queued) != 0)
        return 0;
    return qMax(queued, 0);
}

void NetSocket::close(Handle handle)
{
    ::close(int(handle));
}

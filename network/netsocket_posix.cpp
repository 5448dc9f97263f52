#include "netsocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

NetSocket::Error systemError(int code)
{
    return {code, QString::fromLocal8Bit(std::strerror(code)),
            code == ECONNRESET || code == EPIPE || code == ECONNABORTED};
}

} // namespace

std::vector<NetSocket::Address> NetSocket::resolve(const QString& host, quint16 port, Error& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int code =
            ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found)) {
        error = {code == EAI_SYSTEM ? errno : ENOENT, QString::fromLocal8Bit(::gai_strerror(code)),
                 false};
        return {};
    }
    std::vector<Address> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        addresses.push_back(
            {a->ai_family, a->ai_socktype, a->ai_protocol,
             QByteArray(reinterpret_cast<const char*>(a->ai_addr), qsizetype(a->ai_addrlen))});
    }
    ::freeaddrinfo(found);
    return addresses;
}

NetSocket::Handle NetSocket::connectTo(const Address& address, Error& error)
{
    const int fd =
        ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) {
        error = systemError(errno);
        return NoHandle;
    }
    // Answers are single bytes: each goes out at once, not held for company.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int result =
        ::connect(fd, reinterpret_cast<const sockaddr*>(address.socketAddress.constData()),
                  socklen_t(address.socketAddress.size()));
    const int code = errno;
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
        error = {ECONNRESET, closedByServer(), true};
        return -1;
    }
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    error = systemError(errno);
    return -1;
}

void NetSocket::close(Handle handle)
{
    const int fd = int(handle);
    char unread[4096];
    // Bounded: a server that keeps sending must not keep the close waiting.
    for (int i = 0; i < 256 && ::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

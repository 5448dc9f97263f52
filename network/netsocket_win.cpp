#include "netsocket.h"

#include "systemerror.h"

// In this order: each needs the one before it.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <mstcpip.h>

namespace {

NetSocket::Error systemError(int code)
{
    QString words = systemErrorWords(DWORD(code));
    if (words.isEmpty())
        words = QString::number(code);
    if (words.endsWith(u'.'))
        words.chop(1);
    return {code, words, code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN};
}

// Winsock works only once started, once for the whole program.
bool started()
{
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

} // namespace

std::vector<NetSocket::Address> NetSocket::resolve(const QString& host, quint16 port, Error& error)
{
    if (!started()) {
        error = systemError(WSASYSNOTREADY);
        return {};
    }
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfoW* found = nullptr;
    const std::wstring name = host.toStdWString();
    const std::wstring service = std::to_wstring(port);
    if (const int code = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &found)) {
        error = systemError(code);
        return {};
    }
    std::vector<Address> addresses;
    for (const addrinfoW* a = found; a; a = a->ai_next) {
        addresses.push_back(
            {a->ai_family, a->ai_socktype, a->ai_protocol,
             QByteArray(reinterpret_cast<const char*>(a->ai_addr), qsizetype(a->ai_addrlen))});
    }
    FreeAddrInfoW(found);
    return addresses;
}

NetSocket::Handle NetSocket::connectTo(const Address& address, Error& error)
{
    if (!started()) {
        error = systemError(WSASYSNOTREADY);
        return NoHandle;
    }
    const SOCKET s = ::socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) {
        error = systemError(WSAGetLastError());
        return NoHandle;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // Answers are single bytes: each goes out at once, not held for company.
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    const int result =
        ::connect(s, reinterpret_cast<const sockaddr*>(address.socketAddress.constData()),
                  int(address.socketAddress.size()));
    const int code = WSAGetLastError();
    if (result != 0 && code != WSAEWOULDBLOCK) {
        error = systemError(code);
        closesocket(s);
        return NoHandle;
    }
    return Handle(s);
}

NetSocket::Error NetSocket::connectResult(Handle handle)
{
    int code = 0;
    int size = sizeof code;
    if (getsockopt(SOCKET(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) !=
        0)
        code = WSAGetLastError();
    return code ? systemError(code) : Error();
}

void NetSocket::keepAlive(Handle handle)
{
    // Windows probes ten times at the interval before it gives up.
    tcp_keepalive settings{1, 30000, 3000};
    DWORD returned = 0;
    WSAIoctl(SOCKET(handle), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
             nullptr, nullptr);
}

qint64 NetSocket::send(Handle handle, const char* data, qint64 size, Error& error)
{
    const int n = ::send(SOCKET(handle), data, int(size), 0);
    if (n >= 0)
        return n;
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = systemError(code);
    return -1;
}

qint64 NetSocket::receive(Handle handle, char* data, qint64 size, Error& error)
{
    const int n = ::recv(SOCKET(handle), data, int(size), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        error = {WSAECONNRESET, closedByServer(), true};
        return -1;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = systemError(code);
    return -1;
}

void NetSocket::close(Handle handle)
{
    const SOCKET s = SOCKET(handle);
    char unread[4096];
    // Bounded: a server that keeps sending must not keep the close waiting.
    for (int i = 0; i < 256 && ::recv(s, unread, int(sizeof unread), 0) > 0; ++i) {
    }
    closesocket(s);
}

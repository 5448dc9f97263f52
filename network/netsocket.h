#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// What one operating system does for a TCP connection to a serial server, and nothing
// more: look a name up, connect without waiting, send and receive without waiting, keep a
// silent peer from going unnoticed. The rules for the line it carries live once, in
// NetworkLine.
namespace NetSocket {

using Handle = qintptr;
constexpr Handle NoHandle = -1;

// A system error: its code and its words; 0 for none.
struct Error
{
    int code = 0;
    QString text;
    // The peer ended the connection (closed or reset it).
    bool ended = false;

    explicit operator bool() const { return code != 0; }
};

// One address a name stands for, as the system gives it.
struct Address
{
    int family = 0;
    int type = 0;
    int protocol = 0;
    QByteArray socketAddress;
};

// The words for a connection the server ended, whichever way it did.
inline QString closedByServer()
{
    return QStringLiteral("Connection closed by the server");
}

// Every address of `host` (a name, an IPv4 or a bracketless IPv6 address) for `port`, in
// the system's order of preference. Waits for the name service: call it off the main
// thread. None, with `error`, when the name does not resolve.
std::vector<Address> resolve(const QString& host, quint16 port, Error& error);
// Starts connecting to one address. The handle never blocks; it becomes writable once the
// connection is made or has failed (see connectResult). NoHandle, with `error`, on failure.
Handle connectTo(const Address& address, Error& error);
// How the connection started by connectTo ended.
Error connectResult(Handle handle);
// A peer that stops answering is found within about a minute, not hours.
void keepAlive(Handle handle);

// Sends what the system takes now: how many bytes (0 when it takes none now), or -1.
qint64 send(Handle handle, const char* data, qint64 size, Error& error);
// Receives what is there: how many bytes (0 when nothing waits), or -1 with `error`; a peer
// that closed the connection is an error (ECONNRESET's code, closedByServer()'s words).
qint64 receive(Handle handle, char* data, qint64 size, Error& error);
// Ends the connection the way that lets what the system has taken still reach the peer:
// what the peer sent and nobody read is dropped first, since closing with it unread would
// reset the connection and lose what waits to go out.
void close(Handle handle);

} // namespace NetSocket

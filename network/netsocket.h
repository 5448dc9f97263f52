#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What one operating system does for a TCP connection to a serial server, and nothing
// more: connect without waiting, send and receive without waiting, keep a silent peer
// from going unnoticed. The rules for the line it carries live once, in NetworkLine.
namespace NetSocket {

using Handle = qintptr;
constexpr Handle NoHandle = -1;

// A system error: its code and its words; 0 for none.
struct Error
{
    int code = 0;
    QString text;

    explicit operator bool() const { return code != 0; }
};

// Resolves `host` (a name, an IPv4 or a bracketless IPv6 address) and starts connecting to
// the first address it has. The handle never blocks; it becomes writable once the
// connection is made or has failed (see connectResult). NoHandle, with `error`, on failure.
Handle connectTo(const QString& host, quint16 port, Error& error);
// How the connection started by connectTo ended.
Error connectResult(Handle handle);
// A peer that stops answering is found within about a minute, not hours.
void keepAlive(Handle handle);

// Sends what the system takes now: how many bytes (0 when it takes none now), or -1.
qint64 send(Handle handle, const char* data, qint64 size, Error& error);
// Receives what is there: how many bytes (0 when nothing waits), or -1 with `error`; a peer
// that closed the connection is an error (ECONNRESET's words, "closed by the server").
qint64 receive(Handle handle, char* data, qint64 size, Error& error);
// Bytes sent that the peer has not taken yet; 0 when the system cannot tell.
qint64 unsent(Handle handle);
void close(Handle handle);

} // namespace NetSocket

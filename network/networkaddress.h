#pragma once

#include <QString>

#include <optional>

// A serial server's port named as pyserial names it: "rfc2217://HOST:PORT" (a Telnet
// connection that carries the line settings, RFC 2217) or "socket://HOST:PORT" (the bytes
// alone). An IPv6 host is written in brackets: "rfc2217://[::1]:2217".
struct NetworkAddress
{
    enum class Scheme { Rfc2217, Socket };

    Scheme scheme = Scheme::Rfc2217;
    QString host;
    quint16 port = 0;

    // Whether the path is meant as a network address at all (its scheme), right or wrong.
    static bool named(const QString& path);
    // The address, or nothing with `problem` saying what is wrong with it.
    static std::optional<NetworkAddress> parse(const QString& path, QString& problem);
};

#include "networkaddress.h"

namespace {

const QString kRfc2217 = QStringLiteral("rfc2217://");
const QString kSocket = QStringLiteral("socket://");

} // namespace

bool NetworkAddress::named(const QString& path)
{
    return path.startsWith(kRfc2217, Qt::CaseInsensitive) ||
           path.startsWith(kSocket, Qt::CaseInsensitive);
}

std::optional<NetworkAddress> NetworkAddress::parse(const QString& path, QString& problem)
{
    NetworkAddress address;
    QString rest;
    if (path.startsWith(kRfc2217, Qt::CaseInsensitive)) {
        rest = path.mid(kRfc2217.size());
    } else if (path.startsWith(kSocket, Qt::CaseInsensitive)) {
        address.scheme = Scheme::Socket;
        rest = path.mid(kSocket.size());
    } else {
        problem = QStringLiteral("not rfc2217://HOST:PORT or socket://HOST:PORT");
        return std::nullopt;
    }
    // pyserial's options after the address (?logging=debug) mean nothing here.
    rest = rest.section(u'?', 0, 0).section(u'/', 0, 0);
    const qsizetype colon = rest.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : rest.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = colon < 0 ? 0 : rest.mid(colon + 1).toUInt(&ok);
    if (host.isEmpty() || !ok || port == 0 || port > 65535) {
        problem = QStringLiteral("no HOST:PORT in %1").arg(path);
        return std::nullopt;
    }
    address.host = host;
    address.port = quint16(port);
    return address;
}

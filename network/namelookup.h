#pragma once

#include "netsocket.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A server's name looked up off the main thread: the system's lookup waits for the name
// service, seconds on end when it is slow or down, and nothing the network does may hold
// up the other port, the window or a stop.
class NameLookup
{
public:
    using Done = std::function<void(std::vector<NetSocket::Address> addresses,
                                    const NetSocket::Error& error)>;

    // Looks `host` up for `port` and calls `done` on `context`'s thread with what it found,
    // unless cancel() came first. `context` must outlive the lookup or cancel it.
    static std::shared_ptr<NameLookup> start(QObject* context, const QString& host, quint16 port,
                                             Done done);
    // Nothing more is called. A lookup under way runs to its end on its own and is
    // forgotten: the system's lookup cannot be stopped, and the program never waits for it.
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

#include "namelookup.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

struct NameLookup::Shared
{
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    QObject* context = nullptr;
};

std::shared_ptr<NameLookup> NameLookup::start(QObject* context, const QString& host, quint16 port,
                                              Done done)
{
    auto lookup = std::make_shared<NameLookup>();
    lookup->m_shared = std::make_shared<Shared>();
    lookup->m_shared->context = context;
    // Detached, so that a stop never waits for a name server; it holds nothing of the
    // caller's but what `shared` keeps alive.
    std::thread([shared = lookup->m_shared, host, port, done = std::move(done)] {
        NetSocket::Error error;
        std::vector<NetSocket::Address> addresses = NetSocket::resolve(host, port, error);
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            return;
        // Posted while cancel() cannot run, so the context is there to post to; a posted
        // call whose lookup was cancelled meanwhile does nothing.
        QMetaObject::invokeMethod(
            shared->context,
            [shared, done, addresses = std::move(addresses), error] {
                if (!shared->cancelled)
                    done(addresses, error);
            },
            Qt::QueuedConnection);
    }).detach();
    return lookup;
}

void NameLookup::cancel()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->cancelled = true;
}

#include "controlchannel.h"

#include "controlclient.h"
#include "controllink.h"
#include "errordisplay.h"
#include "guard.h"
#include "linkevents.h"

#include <QJsonDocument>

#include <algorithm>

ControlChannel::ControlChannel(std::unique_ptr<ControlLink> link)
    : m_owned(std::move(link)), m_link(*m_owned),
      m_events([this](const QByteArray& lines) { eventLines(lines); })
{
    m_endpoint = std::make_unique<ControlEndpoint>(
        [this](std::unique_ptr<ControlPeer> peer) { accept(std::move(peer)); },
        [this](qint64 user, qint64 process) { refuse(user, process); });
}

ControlChannel::~ControlChannel()
{
    if (m_listening)
        m_link.events().remove(&m_events);
    m_waiters.clear();
    m_clients.clear();
}

bool ControlChannel::listen(const QString& path, QString& error)
{
    return m_endpoint->listen(path, error);
}

void ControlChannel::accept(std::unique_ptr<ControlPeer> peer)
{
    Client& client = m_clients.emplace_back();
    client.peer = std::move(peer);
    bindGuarded(client.peer.get(), &ControlPeer::readyRead, this,
                [this, c = &client] { readFrom(*c); });
    bindGuarded(client.peer.get(), &ControlPeer::drained, this,
                [this, c = &client] { finishIfIdle(*c); });
    // What it sent before it was taken in is read now.
    readFrom(client);
}

void ControlChannel::refuse(qint64 user, qint64 process)
{
    // Once a user: one that keeps trying must not fill standard error.
    if (m_refused.contains(user))
        return;
    m_refused.append(user);
    ErrorDisplay::instance().notice(
        QStringLiteral("Control channel: a connection of user %1 (process %2) refused, only "
                       "this user's are taken")
            .arg(user)
            .arg(process));
}

void ControlChannel::readFrom(Client& client)
{
    if (client.done)
        return;
    const bool open = client.peer->read(client.input);
    qsizetype start = 0;
    for (qsizetype end; !client.done && (end = client.input.indexOf('\n', start)) >= 0;
         start = end + 1) {
        if (client.skipping)
            client.skipping = false;
        else if (end - start > MaxLineBytes)
            refuseLongLine(client);
        else
            take(client, client.input.mid(start, end - start));
    }
    client.input.remove(0, start);
    if (!client.skipping && client.input.size() > MaxLineBytes) {
        refuseLongLine(client);
        client.skipping = true;
    }
    if (client.skipping)
        client.input.clear();
    if (!open) {
        client.inputEnded = true;
        finishIfIdle(client);
    }
}

void ControlChannel::finishIfIdle(Client& client)
{
    // A client that has sent its last request (socat at the end of its input) still gets
    // the replies: it goes once they have gone, and its waits have ended.
    if (client.done || !client.inputEnded || client.peer->queued() > 0)
        return;
    for (const Waiter& waiter : m_waiters)
        if (waiter.client == &client && !waiter.done)
            return;
    client.done = true;
    sweep();
}

void ControlChannel::refuseLongLine(Client& client)
{
    replyError(client, QJsonValue(),
               QStringLiteral("request longer than %1 bytes; the rest of it is skipped")
                   .arg(MaxLineBytes));
}

void ControlChannel::take(Client& client, const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return;
    const ControlRequest request = ControlRequest::read(line);
    if (!request.error.isEmpty()) {
        replyError(client, request.id, request.error);
        return;
    }
    try {
        if (request.op == ControlRequest::Op::Wait) {
            waitOp(client, request);
            return;
        }
        QJsonObject body = run(client, request);
        reply(client, request.id, std::move(body));
    } catch (const ControlRefusal& refusal) {
        replyError(client, request.id, refusal.why);
    } catch (const PlatformError& e) {
        // The link's own failure, as a button's would be: said to the operator too.
        ErrorDisplay::instance().show(e.message(), e.detail());
        replyError(client, request.id, ErrorDisplay::withFullStop(e.message()));
    }
}

void ControlChannel::reply(Client& client, const QJsonValue& id, QJsonObject body)
{
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("ok"), true);
    send(client, QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
}

void ControlChannel::replyError(Client& client, const QJsonValue& id, const QString& error)
{
    const QJsonObject body{{QStringLiteral("id"), id},
                           {QStringLiteral("ok"), false},
                           {QStringLiteral("error"), error}};
    send(client, QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
}

void ControlChannel::send(Client& client, const QByteArray& bytes)
{
    if (client.done)
        return;
    client.peer->write(bytes);
    if (client.peer->queued() > MaxQueuedBytes)
        drop(client, QStringLiteral("it read nothing while %1 bytes waited for it")
                         .arg(client.peer->queued()));
}

void ControlChannel::drop(Client& client, const QString& why)
{
    client.done = true;
    ErrorDisplay::instance().notice(
        QStringLiteral("Control channel: a client dropped: %1").arg(why));
    sweep();
}

void ControlChannel::sweep()
{
    // Taken away from the event loop: the client may be in the middle of a call.
    if (m_sweepQueued)
        return;
    m_sweepQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_sweepQueued = false;
            m_waiters.remove_if([](const Waiter& w) { return w.done || w.client->done; });
            m_clients.remove_if([](const Client& c) { return c.done; });
            listenToEvents();
        },
        Qt::QueuedConnection);
}

void ControlChannel::listenToEvents()
{
    bool wanted = false;
    for (const Waiter& waiter : m_waiters)
        wanted = wanted || !waiter.done;
    for (const Client& client : m_clients)
        wanted = wanted || (client.subscribed && !client.done);
    if (wanted == m_listening)
        return;
    m_listening = wanted;
    if (wanted)
        m_link.events().add(&m_events);
    else
        m_link.events().remove(&m_events);
}

void ControlChannel::eventLines(const QByteArray& lines)
{
    for (Client& client : m_clients)
        if (client.subscribed)
            send(client, lines);
    if (std::none_of(m_waiters.begin(), m_waiters.end(), [](const Waiter& w) { return !w.done; }))
        return;
    qsizetype start = 0;
    for (qsizetype end; (end = lines.indexOf('\n', start)) >= 0; start = end + 1) {
        const QJsonObject event = QJsonDocument::fromJson(lines.mid(start, end - start)).object();
        for (Waiter& waiter : m_waiters) {
            bool matches = !waiter.done && !waiter.client->done;
            for (auto field = waiter.match.begin(); matches && field != waiter.match.end(); ++field)
                matches = event.value(field.key()) == field.value();
            if (matches)
                endWait(&waiter, event);
        }
    }
}

void ControlChannel::endWait(Waiter* waiter, const QJsonObject& event)
{
    if (waiter->done)
        return;
    waiter->done = true;
    waiter->timeout->stop();
    if (event.isEmpty())
        replyError(*waiter->client, waiter->id,
                   QStringLiteral("no matching event within the timeout"));
    else
        reply(*waiter->client, waiter->id, {{QStringLiteral("event"), event}});
    finishIfIdle(*waiter->client);
    // Not now: the stream may be in the middle of saying its events.
    sweep();
}

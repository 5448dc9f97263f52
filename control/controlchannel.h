#pragma once

#include "controlrequest.h"
#include "eventstream.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <list>
#include <memory>

class ControlEndpoint;
class ControlLink;
class ControlPeer;
struct ControlClient;
struct ControlWait;

// The control channel: JSON Lines both ways, each request answered by exactly one reply.
// Clients are many at once; a request that is wrong gets an error reply and leaves the link
// as it was. Written once for every system: the endpoint below it is the system's.
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    // A request line longer than this is refused and the rest of it skipped.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    // What may wait for a client that does not read before it is dropped.
    static constexpr qint64 MaxQueuedBytes = 1024 * 1024;
    static constexpr int DefaultWaitMs = 10000;

    explicit ControlChannel(std::unique_ptr<ControlLink> link);
    ~ControlChannel() override;

    // Listens at `path`; false, with one line saying why, when it cannot.
    bool listen(const QString& path, QString& error);

private:
    using Client = ControlClient;
    using Waiter = ControlWait;

    void accept(std::unique_ptr<ControlPeer> peer);
    void refuse(qint64 user, qint64 process);
    void readFrom(Client& client);
    void finishIfIdle(Client& client);
    void take(Client& client, const QByteArray& line);
    void refuseLongLine(Client& client);
    void reply(Client& client, const QJsonValue& id, QJsonObject body);
    void replyError(Client& client, const QJsonValue& id, const QString& error);
    void send(Client& client, const QByteArray& bytes);
    void drop(Client& client, const QString& why);
    void sweep();

    // The ops (controlops.cpp): each gives the reply's fields, or raises ControlRefusal.
    QJsonObject run(Client& client, const ControlRequest& request);
    QJsonObject sendOp(const ControlRequest& request);
    QJsonObject unplugOp(const ControlRequest& request);
    QJsonObject answerOp(const ControlRequest& request);
    QJsonObject profileOp(const ControlRequest& request);
    QJsonObject countdownOp(const ControlRequest& request);
    QJsonObject stateOp();
    void waitOp(Client& client, const ControlRequest& request);

    // Events, made by the stream's own formatting, for the clients that want them.
    void listenToEvents();
    void eventLines(const QByteArray& lines);
    void endWait(Waiter* waiter, const QJsonObject& event);

    std::unique_ptr<ControlLink> m_owned;
    ControlLink& m_link;
    std::unique_ptr<ControlEndpoint> m_endpoint;
    std::list<Client> m_clients;
    std::list<Waiter> m_waiters;
    EventStream m_events;
    bool m_listening = false;
    bool m_sweepQueued = false;
    // Users already said refused, each once a run.
    QList<qint64> m_refused;
};

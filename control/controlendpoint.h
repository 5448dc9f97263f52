#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One client of the control channel, as bytes: what it sent, and what goes back to it,
// never waiting for it. One private part per system (controlendpoint_posix.cpp, _win.cpp).
class ControlPeer : public QObject
{
    Q_OBJECT

public:
    struct Private;
    explicit ControlPeer(std::unique_ptr<Private> d);
    ~ControlPeer() override;

    // Appends what the client has sent so far; false once it sends no more (it closed its
    // end, or the connection failed). It may still read what it is sent.
    bool read(QByteArray& into);
    // Sends what the system takes now; the rest waits here, in order, for the client to read.
    // What a client that has gone would be sent is dropped.
    void write(const QByteArray& bytes);
    // Bytes waiting here for the client to read them.
    qint64 queued() const;

signals:
    // Something to read, or the client sends no more: read() tells which.
    void readyRead();
    // Everything written has gone to the client, or it has gone and nothing waits.
    void drained();

private:
    std::unique_ptr<Private> d;
};

// Where clients reach the control channel: a Unix domain socket only this user may use, or
// a named pipe only this user may open. Nothing else, and never the network.
class ControlEndpoint : public QObject
{
    Q_OBJECT

public:
    using Accepted = std::function<void(std::unique_ptr<ControlPeer> peer)>;
    // A connection of another user's, closed at once: whose, from which process.
    using Refused = std::function<void(qint64 user, qint64 process)>;

    ControlEndpoint(Accepted accepted, Refused refused);
    // Takes the endpoint away: the socket file is removed.
    ~ControlEndpoint() override;

    // The path as the system names the endpoint (on Windows a bare name becomes
    // \\.\pipe\NAME).
    static QString systemName(const QString& path);
    // Starts listening at `path`; false, with one line saying why, when it cannot be had (a
    // file, a folder or a live endpoint already there, no such folder, no rights).
    bool listen(const QString& path, QString& error);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

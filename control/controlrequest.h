#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One line a client sent, read as a request, or what is wrong with it. Every request names
// its op; its other fields are the op's, each of its type. Nothing here acts on the link.
struct ControlRequest
{
    enum class Op {
        Send,
        Unplug,
        Plug,
        Answer,
        Profile,
        Countdown,
        State,
        Wait,
        Subscribe,
        Restart,
        Shutdown,
        Quit,
    };

    Op op = Op::State;
    // As given, echoed in the reply; null when none was given.
    QJsonValue id;
    // The whole request, its fields checked against the op's.
    QJsonObject fields;
    // Empty when the request is good; else what is wrong, said in the error reply.
    QString error;

    // 1 or 2, for an op on a port.
    int port() const { return fields.value(QStringLiteral("port")).toInt(); }
    bool has(const char* field) const { return fields.contains(QLatin1String(field)); }
    QJsonValue value(const char* field) const { return fields.value(QLatin1String(field)); }

    static ControlRequest read(const QByteArray& line);
    // The op's name, as a request gives it.
    static QString opName(Op op);
};

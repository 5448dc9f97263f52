#pragma once

#include "controlendpoint.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTimer>

#include <memory>

// What the control channel keeps of each client.
struct ControlClient
{
    std::unique_ptr<ControlPeer> peer;
    // What came after the last whole line.
    QByteArray input;
    // The rest of a line too long to take is thrown away up to its end.
    bool skipping = false;
    bool subscribed = false;
    // It sends no more: it goes once what it is owed has gone to it.
    bool inputEnded = false;
    // Gone or dropped: taken away once no call is using it.
    bool done = false;
};

// A wait for an event, until it is met or its time is up.
struct ControlWait
{
    ControlClient* client;
    QJsonValue id;
    QJsonObject match;
    std::unique_ptr<QTimer> timeout;
    // Answered: taken away once no call is using it (its timer may be the caller).
    bool done = false;
};

// A request the link cannot do as asked: the error reply says why, and nothing was done.
struct ControlRefusal
{
    QString why;
};

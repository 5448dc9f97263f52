#pragma once

#include <QByteArray>

// Where the link's lines go: one call, one line.
class EventLog
{
public:
    virtual ~EventLog() = default;
    virtual void AddLine(const QByteArray& msg) = 0;
};

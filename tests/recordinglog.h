#pragma once

#include "eventlog.h"

#include <QStringList>

#include <functional>

// The event log as the link sees it, without a window: keeps every line, exactly as added.
// onLine, when set, sees each line just before it is kept.
class RecordingLog : public EventLog
{
public:
    void AddLine(const QByteArray& msg) override
    {
        const QString line = QString::fromLatin1(msg);
        if (onLine)
            onLine(line);
        lines.append(line);
    }

    QStringList lines;
    std::function<void(const QString&)> onLine;
};

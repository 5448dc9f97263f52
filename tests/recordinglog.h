#pragma once

#include "eventlog.h"

#include <QStringList>

// The event log as the link sees it, without a window: keeps every line, exactly as added.
class RecordingLog : public EventLog
{
public:
    void AddLine(const QByteArray& msg) override { lines.append(QString::fromLatin1(msg)); }

    QStringList lines;
};

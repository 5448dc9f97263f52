#pragma once

#include <QByteArray>
#include <QString>

// Where the link's lines go: one call, one line.
class EventLog
{
public:
    virtual ~EventLog() = default;
    virtual void AddLine(const QByteArray& msg) = 0;
    // The file the lines are kept in as well ([Event Log] File=), opened at start-up; raises
    // PlatformError when it cannot be. A log without a file ignores it.
    virtual void openFile(const QString& path) { Q_UNUSED(path); }
    // Re-start opens it again when a write error closed it, and says so if it still cannot.
    virtual void retryFile() {}
};

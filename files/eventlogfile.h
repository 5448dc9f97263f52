#pragma once

#include "linebacklog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class PlatformError;

// The file every line of the event log also goes to, as long-running services keep their
// logs: whole lines only, never holding up the caller, and following its path when the file
// is rotated away. A path that cannot be opened again then (a folder in its place, a link
// planted there) is tried once a second, the lines kept meanwhile. Its trouble is its own:
// reported once through the error display, and the caller carries on as if the line had
// been written.
class EventLogFile : public QObject
{
    Q_OBJECT

public:
    // What may wait for a slow reader (a pipe) before lines are dropped.
    static constexpr qint64 backlogLimit = LineBacklog::limit;
    // How often the path is compared with the open file.
    static constexpr int followIntervalMs = 1000;

    explicit EventLogFile(QObject* parent = nullptr);
    ~EventLogFile() override;

    // Opens the file, appending or from empty. Raises PlatformError when it cannot.
    void open(const QString& path, bool append);
    // Lines still waiting for a reader are given one last chance, then dropped and counted.
    void close();
    bool isOpen() const { return m_handle >= 0; }
    // Closed by a failure: retry() would open it again.
    bool isDropped() const { return !isOpen() && !m_path.isEmpty(); }
    // The path could not be opened again after the file went: it is tried once a second.
    bool waitingForPath() const { return m_retryTimer.isActive(); }

    // Writes msg and a line end. Never raises.
    void writeLine(const QByteArray& msg);
    // Puts what was written on the disk.
    void sync();
    // Opens the path again (appending) when a failure closed the file; reports if it cannot.
    void retry();
    // Opens the path again when the file there is no longer the one open (rotated or
    // deleted). writeLine does this at most once every followIntervalMs.
    void followPath();

private:
    void openHandle(const QString& path, bool append);
    void closeHandle();
    void fail(int error, qint64 tornBytes);
    void reportDropped();
    void waitForPath(const PlatformError& error);
    void tryPathAgain();
    void writeWaiting();

    int m_handle = -1;
    // Set while the file is open or was dropped by a failure; empty after close().
    QString m_path;
    // What a slow reader has not taken yet; whole lines, apart from a front partly sent.
    LineBacklog m_backlog;
    QElapsedTimer m_sinceFollowed;
    QTimer m_retryTimer;
    // What was said about the path last, so that a failure that repeats is said once.
    QString m_pathTrouble;
    // Lines were dropped while the path could not be opened, not for a slow reader.
    bool m_lostToPath = false;
};

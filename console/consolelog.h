#pragma once

#include "eventlog.h"
#include "logstamp.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class EventLogFile;
class LineWriter;

// The event log of a run without a window: each line on standard output behind its date
// and time, as the window shows it, and in the log file as the window writes it there.
class ConsoleLog : public QObject, public EventLog
{
    Q_OBJECT

public:
    // Raises PlatformError when standard output cannot be written to.
    explicit ConsoleLog(QObject* parent = nullptr);
    ~ConsoleLog() override;

    // Never raises: standard output that falls behind drops lines and says how many, as the
    // stream does; a log file that cannot be written is reported once and closed.
    void AddLine(const QByteArray& msg) override;
    // A bare file name is taken from the configuration directory; appended to.
    void openFile(const QString& path) override;
    void retryFile() override;

    void setClock(std::unique_ptr<LogClock> clock) { m_stamp.setClock(std::move(clock)); }

private:
    void sync();

    LogStamp m_stamp;
    LineWriter* m_out;
    EventLogFile* m_file;
    // The file is put on the disk as often as the window does it: once the event that wrote
    // the lines is over, and at most every few milliseconds while lines keep coming.
    QTimer m_syncTimer;
    QElapsedTimer m_sinceSynced;
};

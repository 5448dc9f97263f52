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
    // stream does; a log file that cannot be written is reported once and closed. The line
    // reaches standard output as it reaches the window's screen: on the next turn of the
    // event loop, or a little later while lines keep coming. The log file gets it at once.
    void AddLine(const QByteArray& msg) override;
    // A bare file name is taken from the configuration directory; appended to.
    void openFile(const QString& path) override;
    void retryFile() override;

    void setClock(std::unique_ptr<LogClock> clock) { m_stamp.setClock(std::move(clock)); }

private:
    void showPending();

    LogStamp m_stamp;
    // The stamp's text as last written, and its bytes.
    QString m_stampShown;
    QByteArray m_stampBytes;
    LineWriter* m_out;
    EventLogFile* m_file;
    // The lines not on standard output yet. A write for each would cost more than the rest
    // of a message; the window draws its lines together for the same reason.
    QByteArray m_pending;
    QTimer m_showTimer;
    QElapsedTimer m_sinceShown;
};

#pragma once

#include "eventlog.h"
#include "logstamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>

#include <memory>

class EventLogFile;
class TTimer;
class QAction;
class QTimer;

// The event window: a read-only text box where every event of the link is one line,
// optionally behind the local date and time.
class TplogMemo : public QPlainTextEdit, public EventLog
{
    Q_OBJECT
    Q_PROPERTY(bool IncDateTime READ IncDateTime WRITE setIncDateTime)
    Q_PROPERTY(int MaxLines READ MaxLines WRITE setMaxLines)
    Q_PROPERTY(int CheckTimeout READ CheckTimeout WRITE setCheckTimeout)
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(bool FileAppend READ FileAppend WRITE setFileAppend)

public:
    explicit TplogMemo(QWidget* owner = nullptr);
    ~TplogMemo() override;

    bool IncDateTime() const { return m_incDateTime; }
    void setIncDateTime(bool on) { m_incDateTime = on; }
    int MaxLines() const { return m_maxLines; }
    // 0 or below stores 100.
    void setMaxLines(int lines);
    int CheckTimeout() const { return m_checkTimeout; }
    // Running trimming takes the new period at once.
    void setCheckTimeout(int ms);
    const QString& FileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }
    bool FileAppend() const { return m_fileAppend; }
    void setFileAppend(bool append) { m_fileAppend = append; }

    // One call, one line. Bytes map one to one onto characters (Latin-1) in Lines(); the
    // window draws them as shownLine() says. The line reaches the screen on the next turn of
    // the event loop; the log file gets it at once. Never raises: a log file that cannot be
    // written is reported once and closed.
    void AddLine(const QByteArray& msg) override;
    // Deletes the oldest lines in one update until MaxLines remain.
    void TrimLines();

    // Starts or stops the periodic trimming, every CheckTimeout ms.
    void setTrimming(bool on);
    bool trimming() const;
    // Opens FileName for appending (or rewriting when FileAppend is false); each later
    // AddLine writes its msg there. A bare file name is taken from the configuration
    // directory. Raises PlatformError when the file cannot be opened.
    void openLogFile();
    void closeLogFile();
    bool logFileOpen() const;
    // Opens the log file again when a write error closed it; reports if it still cannot.
    void retryLogFile();
    // The link's start-up and Re-start, through the EventLog they know.
    void openFile(const QString& path) override
    {
        setFileName(path);
        openLogFile();
    }
    void retryFile() override { retryLogFile(); }

    // Every line the window holds, oldest first, exactly as added, including any not
    // laid out yet.
    QStringList Lines() const { return m_lines; }
    int lineCount() const { return int(m_lines.size()); }

    // The date and time text put in front of a line.
    static QString dateTimeText(const QDateTime& when);
    // Where the date and time of new lines come from.
    void setClock(std::unique_ptr<LogClock> clock);

    // Offered in the window's context menu after the text box's own entries.
    void addMenuAction(QAction* action) { m_menuActions.append(action); }

protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showPending();
    void scrollToNewest();
    void removeShownLines(int count, int shown);
    void updateTrimTimer();

    TTimer* m_trimTimer;
    // The exact lines; the newest m_pending of them are not in the document yet.
    QStringList m_lines;
    int m_pending = 0;
    // Where the message starts in each waiting line, after its date and time: the message
    // is shown by its own bytes, the date and time as they are.
    QList<qsizetype> m_pendingMessageStarts;
    // Lines reach the screen at most this often; drawing costs far more than a line does.
    QTimer* m_showTimer;
    QElapsedTimer m_sinceShown;
    EventLogFile* m_logFile;
    LogStamp m_stamp;
    // Whether trimming is on; its timer runs only while there is something to trim.
    bool m_trimming = false;
    // Whether the view keeps the newest line in sight; off while the reader looks further up.
    bool m_followNewest = true;
    QList<QAction*> m_menuActions;

    int m_maxLines = 100;
    int m_checkTimeout = 200;
    QString m_fileName;
    bool m_fileAppend = true;
    bool m_incDateTime = false;
};

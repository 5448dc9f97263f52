#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>

#include <memory>

class TTimer;
class QFile;

// The event window: a read-only text box where every event of the link is one line,
// optionally behind the local date and time.
class TplogMemo : public QPlainTextEdit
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
    void setCheckTimeout(int ms);
    const QString& FileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }
    bool FileAppend() const { return m_fileAppend; }
    void setFileAppend(bool append) { m_fileAppend = append; }

    // One call, one line. Bytes map one to one onto characters (Latin-1).
    void AddLine(const QByteArray& msg);
    // Deletes the oldest lines in one update until MaxLines remain.
    void TrimLines();

    // Starts or stops the periodic trimming, every CheckTimeout ms.
    void setTrimming(bool on);
    // Opens FileName for appending (or rewriting when FileAppend is false); each later
    // AddLine writes its msg there. Raises PlatformError when the file cannot be opened.
    void openLogFile();
    void closeLogFile();
    bool logFileOpen() const;

    // Every line the window holds, oldest first, including any not laid out yet.
    QStringList Lines() const;
    int lineCount() const;

    // The date and time text put in front of a line.
    static QString dateTimeText(const QDateTime& when);

private:
    // fill in
};

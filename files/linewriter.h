#pragma once

#include "linebacklog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Lines for a machine reader (a file, a pipe, standard output), written without ever
// holding up the caller. A line goes out as it comes, however long, without a copy; what a
// paused reader has not taken yet waits in a bounded backlog, and past the bound whole lines
// are dropped, counted, reported once, and said to the reader as soon as it has room. A
// write that fails leaves a file with whole lines only, and a pipe never holds half a line.
// At the end a paused reader gets about a second more for what waits, and then the count of
// what it missed.
class LineWriter : public QObject
{
    Q_OBJECT

public:
    // What may wait for a slow reader before lines are dropped.
    static constexpr qint64 backlogLimit = LineBacklog::limit;

    explicit LineWriter(QObject* parent = nullptr);
    ~LineWriter() override;

    // "-" is standard output; any other path is emptied, or made. A named pipe that nobody
    // reads yet is tried again until its reader comes, the lines kept for it meanwhile (within
    // the bound). Raises PlatformError when it cannot be opened.
    void open(const QString& path);
    // A named pipe whose reader has not come yet.
    bool waitingForReader() const { return m_readerTimer.isActive(); }
    const QString& path() const { return m_path; }

    // What the writer's reports call the file and its lines: "event stream" and "events"
    // unless told.
    void setName(const QString& file, const QString& lines);

    // One or more whole lines, each with its line end, kept together.
    void write(const QByteArray& line);
    // After lines were dropped, the next line that can go out is made by this from the count.
    void setDroppedLine(std::function<QByteArray(qint64 dropped)> makeLine);
    // How many lines were dropped since the last said.
    qint64 dropped() const { return m_backlog.dropped(); }

    // How long the end waits for a paused reader to take what waits.
    static constexpr int lastChanceMs = 1000;

private:
    void writeNow(QByteArrayView bytes, bool last = false);
    void sayDropped();
    void finish();
    void fail(int error, qint64 tornBytes = 0);
    void tryReader();

    int m_handle = -1;
    QString m_path;
    LineBacklog m_backlog;
    bool m_dropReported = false;
    std::function<QByteArray(qint64)> m_droppedLine;
    QTimer m_readerTimer;
    QString m_fileName = QStringLiteral("event stream");
    QString m_linesName = QStringLiteral("events");
};

#pragma once

#include "linetypes.h"

#include <QByteArray>
#include <QObject>

// One kind of line below SerialLine, with SerialLine's calls and signals: SerialLine
// passes each on.
class LineKind : public QObject, public LineTypes
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // An open() that goes on without waiting has not ended yet.
    virtual bool opening() const { return false; }
    virtual OpenResult open(const QString& path) = 0;
    virtual SetupResult setUp(const Settings& settings) = 0;
    virtual Error apply(const Settings& settings) = 0;
    virtual void close() = 0;
    virtual Error read(QByteArray& into, qsizetype max) = 0;
    virtual qint64 write(const QByteArray& bytes, Error& error) = 0;
    virtual qint64 bytesToWrite() const = 0;
    // What the system's output queue holds now, in SerialLine::heldBySystem()'s terms.
    virtual qint64 systemOutputQueue() const = 0;
    virtual void setReading(bool on) = 0;

signals:
    void readyRead();
    void bytesWritten(qint64 count);
    void failed(const LineTypes::Error& error);
    void connected();
    void said(const QString& text);
};

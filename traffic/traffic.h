#pragma once

#include "trafficchunk.h"
#include "trafficobserver.h"
#include "trafficstore.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>

class LineWriter;

// The traffic of both ports as one place hears it: each chunk stamped on one clock, kept in
// the store for a view, and written to the record when there is one.
class Traffic : public QObject, public TrafficObserver
{
    Q_OBJECT

public:
    // `ports`: each port as the settings have it when the clock starts, now.
    Traffic(const QString& version, const QList<TrafficPort>& ports, QObject* parent = nullptr);
    ~Traffic() override;

    TrafficStore& store() { return m_store; }
    // The version, the start and each port's line as last opened.
    const TrafficHeader& header() const { return m_header; }
    // Microseconds since the start.
    qint64 now() const { return m_clock.nsecsElapsed() / 1000; }

    // Writes every chunk from now on to `path` as a record, after its header. Raises
    // PlatformError when it cannot be opened.
    void record(const QString& path);
    bool recording() const { return bool(m_record); }

    void opened(int port, const QString& device, int baudrate) override;
    void received(int port, QByteArrayView bytes) override;
    void written(int port, QByteArrayView bytes, qsizetype atOnce, TrafficMark mark) override;
    void wentOut(int port, qint64 count) override;
    void notSent(int port, qint64 count) override;

private:
    void settle(int port, qint64 count, bool sent);

    QElapsedTimer m_clock;
    TrafficHeader m_header;
    TrafficStore m_store;
    std::unique_ptr<LineWriter> m_record;
};

#include "traffic.h"

#include "linewriter.h"
#include "trafficrecord.h"

#include <QDateTime>

#include <chrono>

namespace {

qint64 microsecondsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Traffic::Traffic(const QString& version, const QList<TrafficPort>& ports, QObject* parent)
    : QObject(parent)
{
    // Rows are timed by the monotonic clock, so a clock set meanwhile moves none of them.
    m_clock.start();
    m_header.startUs = microsecondsSinceEpoch();
    m_header.version = version;
    m_header.ports = ports;
}

Traffic::~Traffic() = default;

void Traffic::record(const QString& path)
{
    auto writer = std::make_unique<LineWriter>();
    writer->setName(QStringLiteral("record"), QStringLiteral("chunks"));
    writer->open(path);
    writer->setDroppedLine(
        [this](qint64 count) { return TrafficRecord::droppedLine(now(), count); });
    m_record = std::move(writer);
    m_record->write(TrafficRecord::headerLine(m_header));
}

void Traffic::opened(int port, const QString& device, int baudrate)
{
    TrafficPort* known = nullptr;
    for (TrafficPort& p : m_header.ports)
        if (p.port == port)
            known = &p;
    if (!known) {
        m_header.ports.append({port, QString(), QString(), 0});
        known = &m_header.ports.last();
    }
    known->device = device;
    known->rate = baudrate;
    if (m_record)
        m_record->write(TrafficRecord::openedLine(now(), *known));
}

void Traffic::received(int port, QByteArrayView bytes)
{
    TrafficChunk chunk;
    chunk.t = now();
    chunk.port = port;
    chunk.direction = TrafficChunk::Direction::In;
    chunk.bytes = bytes.toByteArray();
    if (m_record)
        m_record->write(TrafficRecord::chunkLine(chunk));
    m_store.add(std::move(chunk));
}

void Traffic::written(int port, QByteArrayView bytes, qsizetype atOnce, TrafficMark mark)
{
    TrafficChunk chunk;
    chunk.t = now();
    chunk.port = port;
    chunk.direction = TrafficChunk::Direction::Out;
    chunk.mark = mark;
    chunk.bytes = bytes.toByteArray();
    chunk.held = bytes.size() - atOnce;
    if (m_record)
        m_record->write(TrafficRecord::chunkLine(chunk));
    m_store.add(std::move(chunk));
}

void Traffic::wentOut(int port, qint64 count)
{
    settle(port, count, true);
}

void Traffic::notSent(int port, qint64 count)
{
    settle(port, count, false);
}

void Traffic::settle(int port, qint64 count, bool sent)
{
    const qint64 t = now();
    for (const TrafficStore::Settled& settled : m_store.settle(port, count, t, sent))
        if (m_record)
            m_record->write(
                TrafficRecord::settledLine(port, t, settled.writtenAt, settled.count, sent));
}

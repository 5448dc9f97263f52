#include "trafficstore.h"

#include <algorithm>

TrafficStore::TrafficStore(qsizetype bound, qint64 byteBound, QObject* parent)
    : QObject(parent), m_bound(std::max<qsizetype>(1, bound)), m_byteBound(byteBound)
{}

qint64 TrafficStore::add(TrafficChunk chunk)
{
    const qint64 number = m_keeping ? end() : -1;
    if (chunk.held > 0)
        m_waiting.push_back({number, chunk.port, chunk.t, qint64(chunk.held)});
    if (!m_keeping)
        return number;
    m_bytes += chunk.bytes.size();
    m_rows.push_back(std::move(chunk));
    // The newest chunk stays, however large.
    while (m_rows.size() > 1 && (qsizetype(m_rows.size()) > m_bound || m_bytes > m_byteBound)) {
        m_bytes -= m_rows.front().bytes.size();
        m_rows.pop_front();
        ++m_first;
        ++m_letGo;
    }
    emit changed();
    return number;
}

std::vector<TrafficStore::Settled> TrafficStore::settle(int port, qint64 count, qint64 t, bool sent)
{
    std::vector<Settled> settled;
    // Each port's held bytes leave in the order written; the other port's are not touched.
    for (auto it = m_waiting.begin(); count > 0 && it != m_waiting.end();) {
        if (it->port != port) {
            ++it;
            continue;
        }
        const qint64 taken = std::min(count, it->remaining);
        count -= taken;
        it->remaining -= taken;
        settled.push_back({it->writtenAt, taken});
        if (it->remaining > 0)
            break;
        if (it->number >= 0 && it->number >= m_first && it->number < end()) {
            TrafficChunk& chunk = m_rows[size_t(it->number - m_first)];
            if (sent)
                chunk.wentOutAt = t;
            else
                chunk.notSent = true;
        }
        it = m_waiting.erase(it);
    }
    if (!settled.empty())
        emit changed();
    return settled;
}

void TrafficStore::clear()
{
    m_first = end();
    m_rows.clear();
    m_bytes = 0;
    m_letGo = 0;
    emit changed();
}

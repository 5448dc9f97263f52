#pragma once

#include "trafficchunk.h"

#include <QObject>

#include <deque>
#include <vector>

// The newest chunks, at most `bound` of them: past it the oldest are let go and counted. Each
// chunk has a number, counting from the first ever kept, so a view knows what it has shown.
// Bytes held by the peer are followed here, in the order they were written, whoever then
// shows or writes them.
class TrafficStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype DefaultBound = 100000;
    // The bytes the kept chunks may hold together: a flood comes in few large chunks.
    static constexpr qint64 DefaultByteBound = 64 * 1024 * 1024;

    explicit TrafficStore(qsizetype bound = DefaultBound, qint64 byteBound = DefaultByteBound,
                          QObject* parent = nullptr);

    qsizetype bound() const { return m_bound; }
    // While off, chunks are not kept, only their held bytes followed: for a record alone.
    void setKeeping(bool on) { m_keeping = on; }
    bool keeping() const { return m_keeping; }
    // The numbers of the oldest chunk kept and the one after the newest.
    qint64 first() const { return m_first; }
    qint64 end() const { return m_first + qint64(m_rows.size()); }
    qsizetype size() const { return qsizetype(m_rows.size()); }
    const TrafficChunk& at(qint64 number) const { return m_rows[size_t(number - m_first)]; }
    // Chunks let go to keep within the bound, since the last clear.
    qint64 letGo() const { return m_letGo; }

    // Returns the chunk's number; -1 when not keeping.
    qint64 add(TrafficChunk chunk);

    // What became of some of the held bytes of one chunk.
    struct Settled
    {
        // When the chunk was written.
        qint64 writtenAt;
        qint64 count;
    };
    // The next `count` held bytes of `port` went out at `t` (or, with `sent` false, were
    // dropped by a close): for each chunk they belong to, how many.
    std::vector<Settled> settle(int port, qint64 count, qint64 t, bool sent);

    // Lets every chunk go, without counting them; bytes still held are followed on.
    void clear();

signals:
    // Something was added, settled or cleared.
    void changed();

private:
    struct Waiting
    {
        qint64 number;
        int port;
        qint64 writtenAt;
        qint64 remaining;
    };

    qsizetype m_bound;
    qint64 m_byteBound;
    bool m_keeping = true;
    std::deque<TrafficChunk> m_rows;
    qint64 m_bytes = 0;
    qint64 m_first = 0;
    qint64 m_letGo = 0;
    // Chunks with held bytes, oldest first.
    std::deque<Waiting> m_waiting;
};

#pragma once

#include "trafficchunk.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <deque>
#include <vector>

class TrafficStore;

// The store's chunks as table rows, taken in batches: whatever arrives within an update's
// interval becomes rows in one insert, so a busy line costs the view a few updates a second,
// not one per chunk. Paused, it takes nothing new and keeps what it shows; the store goes on.
class TrafficTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, SincePrevious, Port, Direction, Length, Mark, Held, Hex, Text, Columns };

    // How often new chunks become rows, at most.
    static constexpr int UpdateMs = 100;

    // The header gives the start the rows' local times count from.
    TrafficTableModel(TrafficStore& store, const TrafficHeader& header, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const TrafficChunk& chunk(int row) const { return m_rows[size_t(row)].chunk; }
    // The time of the row before, -1 for the first.
    qint64 previousT(int row) const { return row > 0 ? chunk(row - 1).t : -1; }

    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // 0 for both ports.
    void setPortFilter(int port);
    // -1 for both directions, else a TrafficChunk::Direction.
    void setDirectionFilter(int direction);
    // Empties the store and the table.
    void clear();
    // Takes what the store has now, at once, unless paused.
    void update();

signals:
    // Rows were added or let go by an update.
    void updated();

private:
    struct Row
    {
        qint64 number;
        TrafficChunk chunk;
    };

    bool shown(const TrafficChunk& chunk) const;
    void rebuild();
    void takeNew();
    void refreshHeld();
    void letGoOldest();

    TrafficStore& m_store;
    const TrafficHeader& m_header;
    std::deque<Row> m_rows;
    // The store's number of the next chunk to look at.
    qint64 m_next = 0;
    // Rows whose held bytes had not settled when last looked at, by chunk number.
    std::vector<qint64> m_waiting;
    QTimer m_timer;
    bool m_paused = false;
    int m_port = 0;
    int m_direction = -1;
};

#include "traffictablemodel.h"

#include "chunktext.h"
#include "trafficstore.h"

#include <QColor>
#include <QFontDatabase>

#include <algorithm>

TrafficTableModel::TrafficTableModel(TrafficStore& store, const TrafficHeader& header,
                                     QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_header(header)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(UpdateMs);
    connect(&m_timer, &QTimer::timeout, this, &TrafficTableModel::update);
    // One update per interval however many chunks come: a timer started by the first.
    connect(&m_store, &TrafficStore::changed, this, [this] {
        if (!m_paused && !m_timer.isActive())
            m_timer.start();
    });
    rebuild();
}

int TrafficTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const names[Columns] = {"Time", "Since", "Port", "Dir", "Length",
                                               "Mark", "Held",  "Hex",  "Text"};
    return QString::fromLatin1(names[section]);
}

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const TrafficChunk& c = chunk(index.row());
    const bool in = c.direction == TrafficChunk::Direction::In;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Time:
            return ChunkText::localTime(m_header.startUs, c.t);
        case SincePrevious:
            return ChunkText::sincePrevious(c.t, previousT(index.row()));
        case Port:
            return c.port;
        case Direction:
            return ChunkText::direction(c);
        case Length:
            return int(c.bytes.size());
        case Mark:
            return ChunkText::mark(c);
        case Held:
            return ChunkText::held(c);
        case Hex:
            return ChunkText::hexLine(c.bytes);
        case Text:
            return ChunkText::text(c.bytes);
        }
        break;
    case Qt::FontRole:
        if (index.column() == Hex || index.column() == Text)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        break;
    case Qt::BackgroundRole:
        // Light enough for black text in either.
        return in ? QColor(0xE6, 0xF0, 0xFF) : QColor(0xFF, 0xF4, 0xDC);
    case Qt::TextAlignmentRole:
        if (index.column() == Port || index.column() == Length)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return QVariant();
}

bool TrafficTableModel::shown(const TrafficChunk& chunk) const
{
    return (m_port == 0 || chunk.port == m_port) &&
           (m_direction < 0 || int(chunk.direction) == m_direction);
}

void TrafficTableModel::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused)
        update();
}

void TrafficTableModel::setPortFilter(int port)
{
    m_port = port;
    rebuild();
}

void TrafficTableModel::setDirectionFilter(int direction)
{
    m_direction = direction;
    rebuild();
}

void TrafficTableModel::clear()
{
    m_store.clear();
    rebuild();
}

void TrafficTableModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    m_waiting.clear();
    m_next = m_store.first();
    endResetModel();
    update();
}

void TrafficTableModel::update()
{
    m_timer.stop();
    if (m_paused)
        return;
    refreshHeld();
    takeNew();
    letGoOldest();
    emit updated();
}

void TrafficTableModel::takeNew()
{
    const qint64 from = std::max(m_next, m_store.first());
    const qint64 to = m_store.end();
    m_next = to;
    std::vector<Row> fresh;
    for (qint64 number = from; number < to; ++number) {
        const TrafficChunk& c = m_store.at(number);
        if (!shown(c))
            continue;
        fresh.push_back({number, c});
        if (c.held > 0 && c.wentOutAt < 0 && !c.notSent)
            m_waiting.push_back(number);
    }
    if (fresh.empty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    for (Row& row : fresh)
        m_rows.push_back(std::move(row));
    endInsertRows();
}

void TrafficTableModel::refreshHeld()
{
    if (m_waiting.empty() || m_rows.empty())
        return;
    std::vector<qint64> still;
    for (const qint64 number : m_waiting) {
        // Rows are in the order of their numbers.
        const auto row = std::lower_bound(m_rows.begin(), m_rows.end(), number,
                                          [](const Row& r, qint64 n) { return r.number < n; });
        if (row == m_rows.end() || row->number != number)
            continue;
        if (number < m_store.first() || number >= m_store.end())
            continue;
        const TrafficChunk& now = m_store.at(number);
        if (now.wentOutAt == row->chunk.wentOutAt && now.notSent == row->chunk.notSent) {
            still.push_back(number);
            continue;
        }
        row->chunk.wentOutAt = now.wentOutAt;
        row->chunk.notSent = now.notSent;
        const int r = int(row - m_rows.begin());
        emit dataChanged(index(r, Held), index(r, Held));
    }
    m_waiting = std::move(still);
}

void TrafficTableModel::letGoOldest()
{
    const qsizetype over = qsizetype(m_rows.size()) - m_store.bound();
    if (over <= 0)
        return;
    beginRemoveRows({}, 0, int(over) - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + over);
    endRemoveRows();
}

#include "trafficfiles.h"

#include "chunktext.h"
#include "trafficrecord.h"
#include "traffictablemodel.h"

#include <QSaveFile>

#include <limits>
#include <map>

namespace {

// Written whole or not at all: a save that fails leaves what was there before.
QString write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return QString();
}

} // namespace

QString TrafficFiles::saveText(const QString& path, const TrafficTableModel& rows, qint64 startUs)
{
    QString text;
    for (int row = 0; row < rows.rowCount(); ++row)
        text += ChunkText::row(startUs, rows.chunk(row), rows.previousT(row)) + u'\n';
    return write(path, text.toUtf8());
}

QString TrafficFiles::saveRecord(const QString& path, const TrafficTableModel& rows,
                                 const TrafficHeader& header)
{
    QByteArray bytes = TrafficRecord::headerLine(header);
    // Held bytes are said settled where they settled in time, among the later chunks.
    std::multimap<qint64, QByteArray> settled;
    const auto settledUpTo = [&](qint64 t) {
        while (!settled.empty() && settled.begin()->first <= t) {
            bytes += settled.begin()->second;
            settled.erase(settled.begin());
        }
    };
    for (int row = 0; row < rows.rowCount(); ++row) {
        const TrafficChunk& chunk = rows.chunk(row);
        settledUpTo(chunk.t);
        bytes += TrafficRecord::chunkLine(chunk);
        if (chunk.held > 0 && (chunk.wentOutAt >= 0 || chunk.notSent)) {
            const qint64 at = chunk.notSent ? chunk.t : chunk.wentOutAt;
            settled.emplace(at, TrafficRecord::settledLine(chunk.port, at, chunk.t, chunk.held,
                                                           !chunk.notSent));
        }
    }
    settledUpTo(std::numeric_limits<qint64>::max());
    return write(path, bytes);
}

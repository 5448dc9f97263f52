#pragma once

#include "trafficchunk.h"

#include <QByteArray>
#include <QString>

class TrafficStore;

// The record's lines, JSON Lines (docs/record.md): a header, then a line for each chunk and
// for each settling of held bytes, each line whole with its line end.
namespace TrafficRecord {

QByteArray headerLine(const TrafficHeader& header);
QByteArray chunkLine(const TrafficChunk& chunk);
// `count` held bytes of the chunk written at `writtenAt` went out at `t`, or (not `sent`)
// were dropped by a close then.
QByteArray settledLine(int port, qint64 t, qint64 writtenAt, qint64 count, bool sent);
// A port opened its device.
QByteArray openedLine(qint64 t, const TrafficPort& port);
// A slow reader missed `count` lines.
QByteArray droppedLine(qint64 t, qint64 count);

// What is in a record file, chunk by chunk into `store` as they happened.
struct Read
{
    TrafficHeader header;
    // Empty when the whole file was read; else what stopped it, and where.
    QString problem;
};
Read read(const QString& path, TrafficStore& store);

} // namespace TrafficRecord

#pragma once

#include "trafficchunk.h"

#include <QString>

// How a chunk reads in the traffic window, in a copy and in a saved text: each column's text.
namespace ChunkText {

// Bytes per line of hex, so that a byte's column tells its place.
constexpr int BytesPerLine = 16;

// "20:05:29.123", local time.
QString localTime(qint64 startUs, qint64 t);
// "+12.345 ms" since `previousT`; empty without one.
QString sincePrevious(qint64 t, qint64 previousT);
QString direction(const TrafficChunk& chunk);
// "answer", "poll", "reply", "operator"; empty for what came in.
QString mark(const TrafficChunk& chunk);
// For held bytes: "3 held, out +12.3 ms", "3 held, waiting", "3 held, not sent".
QString held(const TrafficChunk& chunk);
// The first line of hex ("48 45 4C ..."), with a note of how many bytes follow.
QString hexLine(const QByteArray& bytes);
// Every byte, a line of 16 each, behind its offset and beside its text.
QString hexDump(const QByteArray& bytes);
// The bytes as the event window writes them: control bytes written out.
QString text(const QByteArray& bytes);
// One row as a line of tab-separated columns, every byte in hex.
QString row(qint64 startUs, const TrafficChunk& chunk, qint64 previousT);

} // namespace ChunkText

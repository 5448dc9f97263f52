#include "chunktext.h"

#include "shownline.h"

#include <QDateTime>

namespace {

// A cell shows no more than this; the rest is in the dump below the table.
constexpr qsizetype kLongestText = 512;

QString milliseconds(qint64 us)
{
    return QString::number(double(us) / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString spacedHex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

} // namespace

QString ChunkText::localTime(qint64 startUs, qint64 t)
{
    return QDateTime::fromMSecsSinceEpoch((startUs + t) / 1000)
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString ChunkText::sincePrevious(qint64 t, qint64 previousT)
{
    if (previousT < 0)
        return QString();
    return u'+' + milliseconds(t - previousT);
}

QString ChunkText::direction(const TrafficChunk& chunk)
{
    return chunk.direction == TrafficChunk::Direction::In ? QStringLiteral("in")
                                                          : QStringLiteral("out");
}

QString ChunkText::mark(const TrafficChunk& chunk)
{
    switch (chunk.mark) {
    case TrafficMark::Answer:
        return QStringLiteral("answer");
    case TrafficMark::Poll:
        return QStringLiteral("poll");
    case TrafficMark::Reply:
        return QStringLiteral("reply");
    case TrafficMark::Operator:
        return QStringLiteral("operator");
    case TrafficMark::None:
        break;
    }
    return QString();
}

QString ChunkText::held(const TrafficChunk& chunk)
{
    if (chunk.held == 0)
        return QString();
    const QString count = QStringLiteral("%1 held, ").arg(chunk.held);
    if (chunk.notSent)
        return count + QStringLiteral("not sent");
    if (chunk.wentOutAt < 0)
        return count + QStringLiteral("waiting");
    return count + QStringLiteral("out +") + milliseconds(chunk.wentOutAt - chunk.t);
}

QString ChunkText::hexLine(const QByteArray& bytes)
{
    QString line =
        spacedHex(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), BytesPerLine)));
    if (bytes.size() > BytesPerLine)
        line += QStringLiteral(" \u2026 +%1").arg(bytes.size() - BytesPerLine);
    return line;
}

QString ChunkText::hexDump(const QByteArray& bytes)
{
    QString dump;
    for (qsizetype at = 0; at < bytes.size(); at += BytesPerLine) {
        const QByteArray line = bytes.mid(at, BytesPerLine);
        // Padded, so that the text of a short last line stands where the others' does.
        dump += QStringLiteral("%1  %2  %3\n")
                    .arg(at, 6, 16, QLatin1Char('0'))
                    .arg(spacedHex(line), -(BytesPerLine * 3 - 1))
                    .arg(text(line));
    }
    return dump;
}

QString ChunkText::text(const QByteArray& bytes)
{
    return shownLine(QString::fromLatin1(bytes), 0, kLongestText);
}

QString ChunkText::row(qint64 startUs, const TrafficChunk& chunk, qint64 previousT)
{
    return QStringList{localTime(startUs, chunk.t),
                       sincePrevious(chunk.t, previousT),
                       QString::number(chunk.port),
                       direction(chunk),
                       QString::number(chunk.bytes.size()),
                       mark(chunk),
                       held(chunk),
                       spacedHex(chunk.bytes),
                       shownLine(QString::fromLatin1(chunk.bytes), 0, chunk.bytes.size())}
        .join(u'\t');
}

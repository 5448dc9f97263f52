#include "trafficrecord.h"

#include "trafficstore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char* markName(TrafficMark mark)
{
    switch (mark) {
    case TrafficMark::Answer:
        return "answer";
    case TrafficMark::Poll:
        return "poll";
    case TrafficMark::Reply:
        return "reply";
    case TrafficMark::Operator:
        return "operator";
    case TrafficMark::None:
        break;
    }
    return "sent";
}

TrafficMark markNamed(const QString& name)
{
    for (TrafficMark mark :
         {TrafficMark::Answer, TrafficMark::Poll, TrafficMark::Reply, TrafficMark::Operator})
        if (name == QLatin1String(markName(mark)))
            return mark;
    return TrafficMark::None;
}

// A text as JSON writes it, quotes and escapes included.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The line's start, common to all but the header: {"t":123,"port":1
QByteArray lineStart(qint64 t, int port)
{
    QByteArray line;
    line.reserve(96);
    line += "{\"t\":";
    line += QByteArray::number(t);
    line += ",\"port\":";
    line += QByteArray::number(port);
    return line;
}

QString isoTime(qint64 us, Qt::TimeSpec zone)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(us / 1000, zone);
    // Qt's own ISO form stops at milliseconds.
    const QString micro = QStringLiteral(".%1").arg(us % 1000000, 6, 10, QLatin1Char('0'));
    QString text = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + micro;
    if (zone == Qt::UTC)
        return text + u'Z';
    const int offset = when.offsetFromUtc();
    return text + QStringLiteral("%1%2:%3")
                      .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                      .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                      .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray TrafficRecord::headerLine(const TrafficHeader& header)
{
    QJsonArray ports;
    for (const TrafficPort& port : header.ports)
        ports.append(QJsonObject{{QStringLiteral("port"), port.port},
                                 {QStringLiteral("com"), port.com},
                                 {QStringLiteral("device"), port.device},
                                 {QStringLiteral("rate"), port.rate}});
    const QJsonObject object{
        {QStringLiteral("record"), QStringLiteral("ferrin traffic")},
        {QStringLiteral("version"), header.version},
        {QStringLiteral("start"), isoTime(header.startUs, Qt::UTC)},
        {QStringLiteral("start_local"), isoTime(header.startUs, Qt::LocalTime)},
        // Exact in a double up to 2^53 µs, some 285 years after 1970.
        {QStringLiteral("start_us"), double(header.startUs)},
        {QStringLiteral("ports"), ports}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray TrafficRecord::chunkLine(const TrafficChunk& chunk)
{
    const bool in = chunk.direction == TrafficChunk::Direction::In;
    QByteArray line = lineStart(chunk.t, chunk.port);
    line += in ? ",\"dir\":\"in\"" : ",\"dir\":\"out\"";
    line += ",\"len\":";
    line += QByteArray::number(chunk.bytes.size());
    line += ",\"hex\":\"";
    line += chunk.bytes.toHex();
    line += "\",\"what\":\"";
    line += in ? "received" : markName(chunk.mark);
    line += '"';
    if (chunk.held > 0) {
        line += ",\"held\":";
        line += QByteArray::number(chunk.held);
    }
    line += "}\n";
    return line;
}

QByteArray TrafficRecord::settledLine(int port, qint64 t, qint64 writtenAt, qint64 count, bool sent)
{
    QByteArray line = lineStart(t, port);
    line += sent ? ",\"dir\":\"out\",\"went_out\":" : ",\"dir\":\"out\",\"not_sent\":";
    line += QByteArray::number(count);
    line += ",\"written\":";
    line += QByteArray::number(writtenAt);
    line += "}\n";
    return line;
}

QByteArray TrafficRecord::openedLine(qint64 t, const TrafficPort& port)
{
    QByteArray line = lineStart(t, port.port);
    line += ",\"opened\":";
    line += jsonString(port.com);
    line += ",\"device\":";
    line += jsonString(port.device);
    line += ",\"rate\":";
    line += QByteArray::number(port.rate);
    line += "}\n";
    return line;
}

QByteArray TrafficRecord::droppedLine(qint64 t, qint64 count)
{
    return "{\"t\":" + QByteArray::number(t) + ",\"dropped\":" + QByteArray::number(count) + "}\n";
}

TrafficRecord::Read TrafficRecord::read(const QString& path, TrafficStore& store)
{
    Read result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = file.errorString();
        return result;
    }
    qint64 number = 0;
    const auto stop = [&](const QString& why) {
        result.problem = QStringLiteral("line %1: %2").arg(number).arg(why);
        return result;
    };
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        ++number;
        // A line still being written has no line end yet: it is not there yet.
        if (!text.endsWith('\n'))
            break;
        QJsonParseError error;
        const QJsonObject line = QJsonDocument::fromJson(text, &error).object();
        if (error.error != QJsonParseError::NoError)
            return stop(error.errorString());
        if (number == 1) {
            if (line.value(QStringLiteral("record")).toString() != QLatin1String("ferrin traffic"))
                return stop(QStringLiteral("not a ferrin record"));
            result.header.version = line.value(QStringLiteral("version")).toString();
            result.header.startUs = qint64(line.value(QStringLiteral("start_us")).toDouble());
            for (const QJsonValue& value : line.value(QStringLiteral("ports")).toArray()) {
                const QJsonObject port = value.toObject();
                result.header.ports.append({port.value(QStringLiteral("port")).toInt(),
                                            port.value(QStringLiteral("com")).toString(),
                                            port.value(QStringLiteral("device")).toString(),
                                            port.value(QStringLiteral("rate")).toInt()});
            }
            continue;
        }
        const qint64 t = qint64(line.value(QStringLiteral("t")).toDouble());
        const int port = line.value(QStringLiteral("port")).toInt();
        if (line.contains(QStringLiteral("hex"))) {
            TrafficChunk chunk;
            chunk.t = t;
            chunk.port = port;
            const QString dir = line.value(QStringLiteral("dir")).toString();
            chunk.direction = dir == QLatin1String("out") ? TrafficChunk::Direction::Out
                                                          : TrafficChunk::Direction::In;
            chunk.mark = markNamed(line.value(QStringLiteral("what")).toString());
            chunk.bytes =
                QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
            chunk.held = line.value(QStringLiteral("held")).toInt();
            store.add(std::move(chunk));
        } else if (line.contains(QStringLiteral("went_out"))) {
            store.settle(port, qint64(line.value(QStringLiteral("went_out")).toDouble()), t, true);
        } else if (line.contains(QStringLiteral("not_sent"))) {
            store.settle(port, qint64(line.value(QStringLiteral("not_sent")).toDouble()), t, false);
        }
    }
    if (number == 0)
        result.problem = QStringLiteral("the file is empty");
    return result;
}

#pragma once

#include "eventstream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

// A message's line in the event stream as Qt's JSON writer makes it: the stream writes these
// lines itself, and they must stay byte for byte what a reader has always had.
inline QByteArray qtMessageLine(const QByteArray& bytes, int port, const QDateTime& when)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), EventStream::timeText(when));
    object.insert(QStringLiteral("port"), port > 0 ? QJsonValue(port) : QJsonValue());
    object.insert(QStringLiteral("event"), QStringLiteral("message"));
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    const bool validUtf8 = !utf8.hasError();
    if (!validUtf8)
        text = QString::fromLatin1(bytes);
    object.insert(QStringLiteral("text"), text);
    bool controls = false;
    for (const char c : bytes)
        controls = controls || static_cast<uchar>(c) < 0x20 || c == 0x7F;
    if (!validUtf8 || controls || text.contains(QChar::ByteOrderMark))
        object.insert(QStringLiteral("hex"), QString::fromLatin1(bytes.toHex()));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

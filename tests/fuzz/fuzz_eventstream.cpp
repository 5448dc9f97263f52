// Any message at all: its line in the event stream is one line of JSON, byte for byte the
// line Qt's JSON writer makes of it, and the message's bytes come back exactly from "hex" where
// it is given, else from "text" as UTF-8.
#include "eventstream.h"
#include "qtmessageline.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDateTime when(QDate(2026, 12, 15), QTime(16, 5, 3, 123), Qt::OffsetFromUTC, 3600);
    LinkEvent event{};
    event.kind = LinkEvent::Kind::MessageReceived;
    event.port = 1;
    event.bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray line = EventStream::line(event, when);
    if (line != qtMessageLine(event.bytes, event.port, when))
        std::abort();
    if (!line.endsWith('\n') || line.indexOf('\n') != line.size() - 1)
        std::abort();
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    if (error.error != QJsonParseError::NoError)
        std::abort();
    const QByteArray back =
        object.contains(QStringLiteral("hex"))
            ? QByteArray::fromHex(object.value(QStringLiteral("hex")).toString().toLatin1())
            : object.value(QStringLiteral("text")).toString().toUtf8();
    if (back != event.bytes)
        std::abort();
    return 0;
}

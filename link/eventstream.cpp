#include "eventstream.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

// Bytes a reader cannot take from the text alone: control bytes (CR, ESC, NUL, DEL, ...).
bool hasControlBytes(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// The message as text: UTF-8 when it is valid UTF-8, else one character per byte (Latin-1).
// Where the text does not give the bytes plainly, "hex" gives them exactly.
void putMessage(QJsonObject& object, const QByteArray& bytes)
{
    // A byte order mark at the start is part of the message, not a note about its encoding.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    const bool validUtf8 = !utf8.hasError();
    if (!validUtf8)
        text = QString::fromLatin1(bytes);
    object.insert(QStringLiteral("text"), text);
    // A byte order mark is invisible, and JSON readers that decode each string on its own
    // (Qt's among them) drop one at a string's start.
    if (!validUtf8 || hasControlBytes(bytes) || text.contains(QChar::ByteOrderMark))
        object.insert(QStringLiteral("hex"), QString::fromLatin1(bytes.toHex()));
}

QByteArray toLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject header(const QString& time, int port, const QString& event)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), time);
    object.insert(QStringLiteral("port"), port > 0 ? QJsonValue(port) : QJsonValue());
    object.insert(QStringLiteral("event"), event);
    return object;
}

// The line of an event, with the text of its time.
QByteArray lineOf(const LinkEvent& event, const QString& time)
{
    using Kind = LinkEvent::Kind;
    QJsonObject object = header(time, event.port, EventStream::eventName(event.kind));
    switch (event.kind) {
    case Kind::MessageReceived:
        putMessage(object, event.bytes);
        break;
    case Kind::AnswerSent:
    case Kind::AnswerWaiting:
    case Kind::AnswerNotSent:
        object.insert(QStringLiteral("answer"), QString::fromLatin1(event.answer));
        break;
    case Kind::OutputDropped:
        object.insert(QStringLiteral("count"), event.count);
        break;
    case Kind::Opened:
        object.insert(QStringLiteral("com"), event.com);
        if (event.rules.any()) {
            // As the settings name them, each in its own unit; 0 is off.
            object.insert(QStringLiteral("rules"),
                          QJsonObject{{QStringLiteral("nak_every"), event.rules.nakEvery},
                                      {QStringLiteral("drop_every"), event.rules.dropEvery},
                                      {QStringLiteral("delay_ms"), event.rules.delayMs}});
        }
        break;
    case Kind::Closed:
    case Kind::Lost:
    case Kind::Back:
        object.insert(QStringLiteral("com"), event.com);
        break;
    case Kind::Error:
        object.insert(QStringLiteral("error"), event.text);
        if (!event.cause.isEmpty())
            object.insert(QStringLiteral("cause"), event.cause);
        break;
    case Kind::SettingsMistake:
        if (const SettingsMistake* mistake = event.mistake.get()) {
            const auto orNull = [](const QString& text) {
                return text.isEmpty() ? QJsonValue() : QJsonValue(text);
            };
            object.insert(QStringLiteral("file"), mistake->file);
            object.insert(QStringLiteral("line"),
                          mistake->line > 0 ? QJsonValue(mistake->line) : QJsonValue());
            object.insert(QStringLiteral("section"), orNull(mistake->section));
            object.insert(QStringLiteral("key"), orNull(mistake->key));
            object.insert(QStringLiteral("value"),
                          mistake->key.isEmpty() ? QJsonValue() : QJsonValue(mistake->value));
            object.insert(QStringLiteral("problem"), mistake->problem);
            object.insert(QStringLiteral("taken"), mistake->taken);
        }
        break;
    default:
        break;
    }
    return toLine(object);
}

} // namespace

EventStream::~EventStream()
{
    flush();
}

void EventStream::record(const LinkEvent& event)
{
    m_waiting.push_back({event, QDateTime::currentMSecsSinceEpoch()});
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        flush();
        return;
    }
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        app, [this] { flush(); }, Qt::QueuedConnection);
}

void EventStream::flush()
{
    m_flushScheduled = false;
    if (m_waiting.empty())
        return;
    QByteArray lines;
    for (const Recorded& recorded : std::exchange(m_waiting, {}))
        lines += lineOf(recorded.event, stamp(recorded.msSinceEpoch));
    m_write(lines);
}

QString EventStream::stamp(qint64 msSinceEpoch)
{
    const qint64 second = msSinceEpoch / 1000;
    if (second != m_stampSecond) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(second * 1000);
        const QString text = timeText(when);
        m_stampHead = text.left(19);
        m_stampOffset = text.mid(23);
        m_stampSecond = second;
    }
    return m_stampHead + QStringLiteral(".%1").arg(msSinceEpoch % 1000, 3, 10, QLatin1Char('0')) +
           m_stampOffset;
}

QString EventStream::timeText(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString EventStream::eventName(LinkEvent::Kind kind)
{
    using Kind = LinkEvent::Kind;
    switch (kind) {
    case Kind::MessageReceived:
        return QStringLiteral("message");
    case Kind::AnswerSent:
        return QStringLiteral("answer_sent");
    case Kind::AnswerWaiting:
        return QStringLiteral("answer_waiting");
    case Kind::AnswerNotSent:
        return QStringLiteral("answer_not_sent");
    case Kind::NotAnswered:
        return QStringLiteral("not_answered");
    case Kind::PeerAck:
        return QStringLiteral("ack_received");
    case Kind::PeerNak:
        return QStringLiteral("nak_received");
    case Kind::PeerPoll:
        return QStringLiteral("poll_received");
    case Kind::PollSent:
        return QStringLiteral("poll_sent");
    case Kind::PollWaiting:
        return QStringLiteral("poll_waiting");
    case Kind::PollNotSent:
        return QStringLiteral("poll_not_sent");
    case Kind::OutputDropped:
        return QStringLiteral("output_dropped");
    case Kind::CountdownExpired:
        return QStringLiteral("expired");
    case Kind::Opened:
        return QStringLiteral("opened");
    case Kind::Closed:
        return QStringLiteral("closed");
    case Kind::Lost:
        return QStringLiteral("lost");
    case Kind::Back:
        return QStringLiteral("back");
    case Kind::Error:
        return QStringLiteral("error");
    case Kind::SettingsMistake:
        return QStringLiteral("settings_mistake");
    }
    return QStringLiteral("unknown");
}

QByteArray EventStream::line(const LinkEvent& event, const QDateTime& when)
{
    return lineOf(event, timeText(when));
}

QByteArray EventStream::droppedLine(qint64 count, const QDateTime& when)
{
    QJsonObject object = header(timeText(when), 0, QStringLiteral("dropped"));
    object.insert(QStringLiteral("count"), count);
    return toLine(object);
}

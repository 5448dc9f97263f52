#include "eventstream.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

// A line this long goes to the writer on its own: joined to the others of its turn it would
// be copied whole once more.
constexpr qsizetype kOwnWriteSize = 64 * 1024;

// Whether the bytes are UTF-8 as a decoder takes them: no overlong form, no surrogate, nothing
// past U+10FFFF, no sequence cut short.
bool isUtf8(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The bytes after the lead, and the range the first of them must be in.
        int more = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i <= more || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

// Bytes a reader cannot take from the text alone: control bytes (CR, ESC, NUL, DEL, ...).
bool hasControlBytes(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<uchar>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// The letter after the backslash where JSON has a short escape for an ASCII byte, else 0.
char shortEscape(uchar byte)
{
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

// A line is put twice through the same steps: once to count its bytes, once to write them
// into a buffer of that size. One set of steps: the count cannot differ from what is written.
struct Counter
{
    qsizetype size = 0;
    void put(char) { ++size; }
    void put(QByteArrayView bytes) { size += bytes.size(); }
};

struct Writer
{
    char* out;
    void put(char c) { *out++ = c; }
    void put(QByteArrayView bytes)
    {
        std::memcpy(out, bytes.data(), size_t(bytes.size()));
        out += bytes.size();
    }
};

// The bytes inside a JSON string, escaped as Qt's JSON writer escapes them (the lines stay
// as they were when Qt wrote them): short escapes, \u00xx for the other control bytes, DEL
// raw. A byte from 0x80 is copied as it is (UTF-8), or with `latin1` taken as a character of
// its own and put as its two bytes of UTF-8.
template <typename Out> void putJsonText(Out& out, QByteArrayView bytes, bool latin1)
{
    for (const char c : bytes) {
        const auto byte = static_cast<uchar>(c);
        if (byte >= 0x80 && latin1) {
            out.put(char(0xC0 | (byte >> 6)));
            out.put(char(0x80 | (byte & 0x3F)));
        } else if (const char letter = shortEscape(byte)) {
            out.put('\\');
            out.put(letter);
        } else if (byte < 0x20) {
            out.put(QByteArrayView("\\u00"));
            out.put(kHexDigits[byte >> 4]);
            out.put(kHexDigits[byte & 0xF]);
        } else {
            out.put(c);
        }
    }
}

// The fields in the order Qt's JSON writer gave them (keys sorted).
template <typename Out>
void putMessageLine(Out& out, QByteArrayView event, QByteArrayView bytes, bool latin1, bool withHex,
                    QByteArrayView port, QByteArrayView rule, QByteArrayView time)
{
    out.put(QByteArrayView(R"({"event":")"));
    out.put(event);
    out.put(QByteArrayView(R"(",)"));
    if (withHex) {
        out.put(QByteArrayView(R"("hex":")"));
        for (const char c : bytes) {
            out.put(kHexDigits[static_cast<uchar>(c) >> 4]);
            out.put(kHexDigits[static_cast<uchar>(c) & 0xF]);
        }
        out.put(QByteArrayView(R"(",)"));
    }
    out.put(QByteArrayView(R"("port":)"));
    out.put(port);
    if (!rule.isEmpty()) {
        out.put(QByteArrayView(R"(,"rule":")"));
        putJsonText(out, rule, false);
        out.put('"');
    }
    out.put(QByteArrayView(R"(,"text":")"));
    putJsonText(out, bytes, latin1);
    out.put(QByteArrayView(R"(","time":")"));
    putJsonText(out, time, false);
    out.put(QByteArrayView("\"}\n"));
}

// A message's line, made straight into one buffer of its final size: a message may be
// megabytes long, and neither a second whole copy of it nor one of its line is held.
//
// The message as text: UTF-8 when it is valid UTF-8, else one character per byte (Latin-1).
// Where the text does not give the bytes plainly, "hex" gives them exactly.
QByteArray messageLine(const LinkEvent& event, const QString& time)
{
    const QByteArray& bytes = event.bytes;
    const bool latin1 = !isUtf8(bytes);
    // A byte order mark is invisible, and JSON readers that decode each string on its own
    // (Qt's among them) drop one at a string's start. In valid UTF-8 these three bytes are
    // always the mark.
    const bool withHex =
        latin1 || hasControlBytes(bytes) || bytes.contains(QByteArrayView("\xEF\xBB\xBF"));
    const QByteArray port = event.port > 0 ? QByteArray::number(event.port) : "null";
    const QByteArray when = time.toUtf8();
    const QByteArray name = EventStream::eventName(event.kind).toLatin1();
    const QByteArray rule = event.rule.toUtf8();
    Counter counter;
    putMessageLine(counter, name, bytes, latin1, withHex, port, rule, when);
    QByteArray line(counter.size, Qt::Uninitialized);
    Writer writer{line.data()};
    putMessageLine(writer, name, bytes, latin1, withHex, port, rule, when);
    Q_ASSERT(writer.out == line.constData() + line.size());
    return line;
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
    // A profile's reply and the operator's bytes carry bytes as a message does, and are
    // written alike.
    if (event.kind == Kind::MessageReceived || event.kind == Kind::ReplySent ||
        event.kind == Kind::ReplyWaiting || event.kind == Kind::ReplyNotSent ||
        event.kind == Kind::BytesSent || event.kind == Kind::BytesWaiting ||
        event.kind == Kind::BytesNotSent)
        return messageLine(event, time);
    QJsonObject object = header(time, event.port, EventStream::eventName(event.kind));
    switch (event.kind) {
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
        if (!event.text.isEmpty())
            object.insert(QStringLiteral("profile"), event.text);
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
    case Kind::Notice:
        object.insert(event.kind == Kind::Error ? QStringLiteral("error")
                                                : QStringLiteral("notice"),
                      event.text);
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
            if (mistake->column > 0)
                object.insert(QStringLiteral("column"), mistake->column);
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
    for (const Recorded& recorded : std::exchange(m_waiting, {})) {
        const QByteArray line = lineOf(recorded.event, stamp(recorded.msSinceEpoch));
        if (line.size() < kOwnWriteSize) {
            lines += line;
            continue;
        }
        if (!lines.isEmpty())
            m_write(std::exchange(lines, QByteArray()));
        m_write(line);
    }
    if (!lines.isEmpty())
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
    case Kind::ReplySent:
        return QStringLiteral("reply_sent");
    case Kind::ReplyWaiting:
        return QStringLiteral("reply_waiting");
    case Kind::ReplyNotSent:
        return QStringLiteral("reply_not_sent");
    case Kind::BytesSent:
        return QStringLiteral("bytes_sent");
    case Kind::BytesWaiting:
        return QStringLiteral("bytes_waiting");
    case Kind::BytesNotSent:
        return QStringLiteral("bytes_not_sent");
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
    case Kind::Notice:
        return QStringLiteral("notice");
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

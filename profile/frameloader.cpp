#include "frameloader.h"

#include "escapes.h"

namespace {

constexpr char Ack = 0x06;
constexpr char Nak = 0x15;
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

const QString AtCr = QStringLiteral("messages end at CR");

// `end`: "cr", "lf", "crlf", one byte as a string ('\x03', ";") or as a number (0x03).
bool readEnd(const toml::node& node, ProfileFrame& frame, TomlReader& reader)
{
    std::optional<QByteArray> byte;
    if (const auto* number = node.as_integer()) {
        if (number->get() >= 0 && number->get() <= 255)
            byte = QByteArray(1, char(number->get()));
    } else if (const auto* text = node.as_string()) {
        const QByteArray name = TomlReader::bytes(text->get());
        if (name == "crlf") {
            frame.end = ProfileFrame::End::CrLf;
            frame.dropped.clear();
            return true;
        }
        QStringList problems;
        byte = name == "cr"   ? QByteArray("\r")
               : name == "lf" ? QByteArray("\n")
                              : Escapes::decoded(name, problems);
        if (!problems.isEmpty() || byte->size() != 1)
            byte.reset();
    }
    if (!byte) {
        const QString given =
            node.is_integer() ? QString::number(node.as_integer()->get())
            : node.is_string()
                ? QLatin1Char('"') + TomlReader::text(node.as_string()->get()) + QLatin1Char('"')
                : TomlReader::typeName(node);
        reader.say(node,
                   QStringLiteral("end is %1 (it is cr, lf, crlf, or one byte: '\\x03' or "
                                  "0x03)")
                       .arg(given),
                   AtCr);
        return false;
    }
    frame.end = ProfileFrame::End::Byte;
    frame.endByte = byte->at(0);
    // A line's other end byte is no part of its messages, as LF is none of a port's own.
    frame.dropped = frame.endByte == '\r'   ? QByteArray("\n")
                    : frame.endByte == '\n' ? QByteArray("\r")
                                            : QByteArray();
    return true;
}

} // namespace

ProfileFrame FrameLoader::read(const toml::table& table, TomlReader& reader)
{
    reader.onlyKnownKeys(table, {"end", "idle_ms", "control_bytes_as_data", "flow"},
                         QStringLiteral("[frame]"));
    ProfileFrame frame;
    const toml::node* end = table.get("end");
    const bool endRead = end && readEnd(*end, frame, reader);
    if (auto idle = reader.integer(table, "idle_ms", 1, 60'000, AtCr)) {
        if (end) {
            reader.say(*table.get("idle_ms"),
                       QStringLiteral("idle_ms and end contradict each other: a message ends "
                                      "at a byte or after a gap, not both"),
                       QStringLiteral("idle_ms is left out"));
        } else {
            frame.end = ProfileFrame::End::Idle;
            frame.idleMs = int(*idle);
            frame.dropped.clear();
        }
    }
    if (auto asData = reader.boolean(table, "control_bytes_as_data",
                                     QStringLiteral("ACK, NAK and S by name")))
        frame.controlBytesAsData = *asData;
    if (auto flow = reader.string(table, "flow", QStringLiteral("XON/XOFF"))) {
        if (*flow == "none")
            frame.flow = ProfileFrame::Flow::None;
        else if (*flow != "xonxoff")
            reader.say(*table.get("flow"),
                       QStringLiteral("flow is \"%1\" (it is xonxoff or none)")
                           .arg(QString::fromUtf8(*flow)),
                       QStringLiteral("XON/XOFF"));
    }
    if (!endRead || frame.end != ProfileFrame::End::Byte)
        return frame;
    // An end byte that the line or the link takes before the message sees it would never end
    // one.
    const char byte = frame.endByte;
    if ((byte == Xon || byte == Xoff) && frame.flow == ProfileFrame::Flow::XonXoff) {
        reader.say(*end,
                   QStringLiteral("end is %1, which XON/XOFF flow control takes off the line "
                                  "(flow = \"none\" leaves it)")
                       .arg(byte == Xon ? QStringLiteral("XON") : QStringLiteral("XOFF")),
                   AtCr);
        frame.endByte = '\r';
        frame.dropped = QByteArrayLiteral("\n");
    } else if ((byte == Ack || byte == Nak || byte == 'S') && !frame.controlBytesAsData) {
        reader.say(*end,
                   QStringLiteral("end is %1, which the link takes as %2 unless "
                                  "control_bytes_as_data = true")
                       .arg(byte == Ack   ? QStringLiteral("ACK")
                            : byte == Nak ? QStringLiteral("NAK")
                                          : QStringLiteral("\"S\""),
                            byte == 'S' ? QStringLiteral("Port 2's poll")
                                        : QStringLiteral("the peer's answer")),
                   QStringLiteral("ACK, NAK and S are taken as data"));
        frame.controlBytesAsData = true;
    }
    return frame;
}

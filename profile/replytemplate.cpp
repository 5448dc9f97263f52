#include "replytemplate.h"

#include "escapes.h"

namespace {

using Piece = ReplyTemplate::Piece;

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isName(QByteArrayView name)
{
    if (name.isEmpty() || !isNameStart(name[0]))
        return false;
    for (char c : name) {
        if (!isNameStart(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

bool isNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isChecksumOption(QByteArrayView option)
{
    return option == "hex" || option == "raw" || option == "be" || option == "le" ||
           option.startsWith("from=") || option.startsWith("to=");
}

// A place in the reply: a number, negative to count back from the checksum.
std::optional<qsizetype> place(QByteArrayView text)
{
    const bool back = text.startsWith('-');
    if (!isNumber(back ? text.sliced(1) : text))
        return std::nullopt;
    return text.toLongLong();
}

QString shown(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

// The options of a checksum after its name: hex or raw, be or le, from=N, to=N.
bool readChecksumOptions(QByteArrayView options, Piece& piece, QString& problem)
{
    if (options.isEmpty())
        return true;
    for (const QByteArray& option : options.toByteArray().split(':')) {
        if (option == "hex" || option == "raw") {
            piece.raw = option == "raw";
        } else if (option == "be" || option == "le") {
            piece.littleEndian = option == "le";
        } else if (option.startsWith("from=") && place(option.mid(5))) {
            piece.from = *place(option.mid(5));
        } else if (option.startsWith("to=") && place(option.mid(3))) {
            piece.to = place(option.mid(3));
        } else {
            problem = QStringLiteral("\"%1\" is no option of a checksum (it takes hex or raw, "
                                     "be or le, from=N, to=N)")
                          .arg(shown(option));
            return false;
        }
    }
    return true;
}

// Reads the placeholder between the braces into `piece`; says what is wrong if it cannot.
bool readPlaceholder(QByteArrayView inside, const TemplateNames& names, Piece& piece,
                     QString& problem)
{
    const qsizetype colon = inside.indexOf(':');
    const QByteArrayView name = colon < 0 ? inside : inside.first(colon);
    const QByteArrayView options = colon < 0 ? QByteArrayView() : inside.sliced(colon + 1);
    const QString placeholder = QLatin1Char('{') + shown(inside) + QLatin1Char('}');

    if (const auto checksum = Checksum::byName(name)) {
        piece.kind = Piece::Kind::Checksum;
        piece.checksum = *checksum;
        if (!readChecksumOptions(options, piece, problem)) {
            problem = placeholder + QStringLiteral(": ") + problem;
            return false;
        }
        return true;
    }
    if (isNumber(name)) {
        const int number = name.toInt();
        if (names.captures < 0) {
            problem = placeholder + QStringLiteral(": a timed send has no message to capture");
            return false;
        }
        if (number > names.captures) {
            problem = QStringLiteral("%1: no capture %2 (the match has %3)")
                          .arg(placeholder)
                          .arg(number)
                          .arg(names.captures);
            return false;
        }
        piece.kind = Piece::Kind::Capture;
        piece.index = number;
    } else if (names.captureNames.contains(name.toByteArray())) {
        piece.kind = Piece::Kind::Capture;
        piece.index = names.captureNames.value(name.toByteArray());
    } else if (const qsizetype property = names.properties.indexOf(name); property >= 0) {
        piece.kind = Piece::Kind::Property;
        piece.index = int(property);
    } else {
        const bool meantChecksum =
            !options.isEmpty() && isName(name) &&
            isChecksumOption(
                options.first(options.indexOf(':') < 0 ? options.size() : options.indexOf(':')));
        problem = meantChecksum ? QStringLiteral("%1: no checksum %2 (there are %3)")
                                      .arg(placeholder, shown(name), Checksum::names())
                  : isName(name)
                      ? QStringLiteral("%1: no capture or property named %2")
                            .arg(placeholder, shown(name))
                      : QStringLiteral("%1: no name, number or checksum in braces (a brace is "
                                       "written {{)")
                            .arg(placeholder);
        return false;
    }
    if (colon < 0)
        return true;
    piece.format = NumberFormat::parse(options, problem);
    if (!piece.format) {
        problem = placeholder + QStringLiteral(": ") + problem;
        return false;
    }
    if (piece.kind == Piece::Kind::Property && piece.format->wantsNumber() &&
        names.propertyKinds.value(piece.index) == ProfileValue::Kind::Text) {
        problem = QStringLiteral("%1: %2 holds text, and the format wants a number")
                      .arg(placeholder, shown(name));
        return false;
    }
    return true;
}

void appendBytes(QList<Piece>& pieces, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (pieces.isEmpty() || pieces.back().kind != Piece::Kind::Bytes)
        pieces.append(Piece{});
    pieces.back().bytes.append(bytes);
}

QByteArray checksumBytes(const Piece& piece, QByteArrayView before)
{
    const auto at = [&](qsizetype place) {
        return std::clamp<qsizetype>(place < 0 ? before.size() + place : place, 0, before.size());
    };
    const qsizetype from = at(piece.from);
    const qsizetype to = std::max(from, at(piece.to.value_or(before.size())));
    const QByteArrayView over = before.sliced(from, to - from);
    const quint32 value = Checksum::of(piece.checksum, over);
    const int width = Checksum::width(piece.checksum);
    QByteArray bytes(width, 0);
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (piece.littleEndian ? i : width - 1 - i);
        bytes[i] = char((value >> shift) & 0xFF);
    }
    return piece.raw ? bytes : bytes.toHex().toUpper();
}

} // namespace

ReplyTemplate ReplyTemplate::parse(QByteArrayView text, const TemplateNames& names,
                                   QStringList& problems)
{
    ReplyTemplate reply;
    for (qsizetype i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\') {
            QByteArray byte;
            QString problem;
            if (!Escapes::decode(text, i, byte, problem))
                problems.append(problem);
            appendBytes(reply.m_pieces, byte);
            continue;
        }
        if (c != '{') {
            appendBytes(reply.m_pieces, text.sliced(i, 1));
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            appendBytes(reply.m_pieces, "{");
            i += 2;
            continue;
        }
        const qsizetype close = text.indexOf('}', i + 1);
        if (close < 0) {
            problems.append(
                QStringLiteral("no } closes the { at byte %1 (a brace is written {{)").arg(i + 1));
            appendBytes(reply.m_pieces, text.sliced(i));
            break;
        }
        Piece piece;
        QString problem;
        if (readPlaceholder(text.sliced(i + 1, close - i - 1), names, piece, problem)) {
            reply.m_pieces.append(piece);
        } else {
            problems.append(problem);
            appendBytes(reply.m_pieces, text.sliced(i, close + 1 - i));
        }
        i = close + 1;
    }
    return reply;
}

QByteArray ReplyTemplate::format(const QList<QByteArray>& captures,
                                 const QList<ProfileValue>& properties, QStringList& notices) const
{
    QByteArray out;
    for (const Piece& piece : m_pieces) {
        switch (piece.kind) {
        case Piece::Kind::Bytes:
            out.append(piece.bytes);
            break;
        case Piece::Kind::Checksum:
            out.append(checksumBytes(piece, out));
            break;
        case Piece::Kind::Property: {
            const ProfileValue value = properties.value(piece.index);
            out.append(piece.format ? piece.format->apply(value) : value.toText());
            break;
        }
        case Piece::Kind::Capture: {
            const QByteArray captured = captures.value(piece.index);
            if (!piece.format) {
                out.append(captured);
                break;
            }
            std::optional<ProfileValue> value = ProfileValue::text(captured);
            if (piece.format->wantsNumber()) {
                value = ProfileValue::read(ProfileValue::Kind::Integer, captured);
                if (!value)
                    value = ProfileValue::read(ProfileValue::Kind::Float, captured);
            }
            if (value) {
                out.append(piece.format->apply(*value));
            } else {
                // Said without the bytes, so that it is said once however often it comes.
                notices.append(QStringLiteral("capture %1 is no number where its format wants "
                                              "one; written as it is")
                                   .arg(piece.index));
                out.append(captured);
            }
            break;
        }
        }
    }
    return out;
}

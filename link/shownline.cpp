#include "shownline.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// The bytes below the space by their ASCII names.
constexpr std::array<const char*, 32> asciiNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Control characters, and what else a text document takes as the end of a line or a
// paragraph: from a UTF-8 message these would split one line in two.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFDD0 ||
           c == 0xFDD1;
}

// Format characters show as nothing yet change what is shown: a bidirectional control
// reorders the text after it, a zero-width character or a byte-order mark hides in it.
bool isFormat(char32_t c)
{
    return c >= 0xAD && QChar::category(c) == QChar::Other_Format;
}

bool writtenOut(char32_t c)
{
    return isControl(c) || isFormat(c);
}

// Fonts draw control characters as nothing or as one and the same empty box, and CR or LF
// would split the line; format characters would hide or reorder what came. ASCII's names
// and the hex value of the rest are in every font.
void appendWrittenOut(QString& out, QStringView text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) {
            return c.unicode() >= 0x7F ? writtenOut(c.unicode()) || c.isSurrogate()
                                       : c.unicode() < 0x20;
        })) {
        out.append(text);
        return;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        qsizetype units = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (!writtenOut(code)) {
            out.append(text.mid(i, units));
        } else {
            out.append(u'<');
            if (code < 0x20)
                out.append(QLatin1String(asciiNames[code]));
            else if (code == 0x7F)
                out.append(QLatin1String("DEL"));
            else
                out.append(QString::number(code, 16).toUpper());
            out.append(u'>');
        }
        i += units - 1;
    }
}

// How many characters the bytes make as UTF-8, or -1 when they are not UTF-8: no stray or
// missing continuation byte, no overlong form, no surrogate, nothing past U+10FFFF.
qsizetype utf8Length(QStringView bytes)
{
    qsizetype characters = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++characters) {
        const char16_t lead = bytes[i].unicode();
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int following;
        char16_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return -1;
        }
        if (size - i <= following)
            return -1;
        for (int k = 1; k <= following; ++k) {
            const char16_t next = bytes[i + k].unicode();
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return -1;
        }
        i += following + 1;
    }
    return characters;
}

// Where the first `characters` characters of valid UTF-8 end.
qsizetype utf8Prefix(QStringView bytes, qsizetype characters)
{
    qsizetype i = 0;
    for (; i < bytes.size() && characters > 0; --characters) {
        const char16_t lead = bytes[i].unicode();
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return i;
}

} // namespace

QString shownLine(QStringView line, qsizetype messageStart, qsizetype longest)
{
    const QStringView stamp = line.left(messageStart);
    const QStringView message = line.mid(messageStart);
    const qsizetype room = std::max<qsizetype>(0, longest - stamp.size());

    QString text;
    qsizetype leftOut;
    const qsizetype characters = utf8Length(message);
    if (characters >= 0 && characters != message.size()) {
        const qsizetype shownBytes = utf8Prefix(message, room);
        // A byte-order mark is part of what came, not a hint to drop.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        text = utf8(message.left(shownBytes).toLatin1());
        leftOut = characters - std::min(room, characters);
    } else {
        text = message.left(room).toString();
        leftOut = message.size() - text.size();
    }

    QString shown;
    shown.reserve(stamp.size() + text.size() + 32);
    shown.append(stamp);
    appendWrittenOut(shown, text);
    if (leftOut > 0)
        shown += QStringLiteral(" \u2026 [%1 more characters]").arg(leftOut);
    return shown;
}

#include "numberformat.h"

#include <QByteArrayView>

#include <cmath>

namespace {

constexpr QByteArrayView Types = "dxXofeEgGs";

QByteArray digits(const ProfileValue& value, char type, int precision)
{
    switch (type) {
    case 'd':
    case 'x':
    case 'X':
    case 'o': {
        const qint64 number = value.toInteger();
        // The magnitude of the smallest whole number has no positive counterpart.
        const quint64 magnitude = number < 0 ? quint64(0) - quint64(number) : quint64(number);
        const int base = type == 'd' ? 10 : type == 'o' ? 8 : 16;
        QByteArray text = QByteArray::number(magnitude, base);
        if (type == 'X')
            text = text.toUpper();
        return number < 0 ? '-' + text : text;
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        const double number = value.toFloat();
        if (std::isnan(number))
            return QByteArrayLiteral("nan");
        if (std::isinf(number))
            return number < 0 ? QByteArrayLiteral("-inf") : QByteArrayLiteral("inf");
        return QByteArray::number(number, type, precision < 0 ? 6 : precision);
    }
    default: {
        const QByteArray text = value.toText();
        return precision >= 0 && value.kind() == ProfileValue::Kind::Text ? text.left(precision)
                                                                          : text;
    }
    }
}

} // namespace

std::optional<NumberFormat> NumberFormat::parse(QByteArrayView text, QString& problem)
{
    NumberFormat format;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-')
            format.left = true;
        else if (c == '+' || (c == ' ' && format.sign != '+'))
            format.sign = c;
        else if (c == '0')
            format.zeros = true;
        else
            break;
    }
    const auto number = [&](int max, int& into) {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4)
            into = into * 10 + (text[i++] - '0');
        return i > start && into <= max;
    };
    bool ok = true;
    if (i < text.size() && text[i] >= '1' && text[i] <= '9')
        ok = number(MaxWidth, format.width);
    if (ok && i < text.size() && text[i] == '.') {
        ++i;
        format.precision = 0;
        ok = number(MaxPrecision, format.precision);
    }
    if (ok && i < text.size() && Types.contains(text[i]))
        format.type = text[i++];
    if (!ok || i != text.size() || text.isEmpty()) {
        problem = QStringLiteral("\"%1\" is no format (a format is like .3f, 04d or 02X, a "
                                 "width up to %2 and a precision up to %3)")
                      .arg(QString::fromLatin1(text), QString::number(MaxWidth),
                           QString::number(MaxPrecision));
        return std::nullopt;
    }
    if (format.precision >= 0 && QByteArrayView("dxXo").contains(format.type)) {
        problem = QStringLiteral("\"%1\": a whole number takes no precision")
                      .arg(QString::fromLatin1(text));
        return std::nullopt;
    }
    return format;
}

bool NumberFormat::wantsNumber() const
{
    return type != 0 && type != 's';
}

QByteArray NumberFormat::apply(const ProfileValue& value) const
{
    QByteArray text = digits(value, type, precision);
    const bool number = wantsNumber() || value.isNumber();
    if (number && sign && !text.startsWith('-') && text != "nan")
        text.prepend(sign);
    if (text.size() >= width)
        return text;
    const qsizetype pad = width - text.size();
    if (left)
        return text + QByteArray(pad, ' ');
    if (zeros && number && !text.endsWith("nan") && !text.endsWith("inf")) {
        // Zeros go after the sign, as C puts them.
        const qsizetype at = (text.startsWith('-') || text.startsWith('+') || text.startsWith(' '));
        return text.insert(at, QByteArray(pad, '0'));
    }
    return QByteArray(pad, ' ') + text;
}

#include "profilevalue.h"

#include <QLocale>

#include <cmath>
#include <limits>

qint64 ProfileValue::toInteger() const
{
    if (const qint64* value = std::get_if<qint64>(&m_value))
        return *value;
    const double value = toFloat();
    if (std::isnan(value))
        return 0;
    // Rounded as people round, and held within what a whole number can be.
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return std::llround(value);
}

double ProfileValue::toFloat() const
{
    if (const double* value = std::get_if<double>(&m_value))
        return *value;
    if (const qint64* value = std::get_if<qint64>(&m_value))
        return double(*value);
    return 0;
}

QByteArray ProfileValue::toText() const
{
    if (const QByteArray* text = std::get_if<QByteArray>(&m_value))
        return *text;
    if (const qint64* value = std::get_if<qint64>(&m_value))
        return QByteArray::number(*value);
    return QByteArray::number(std::get<double>(m_value), 'g', QLocale::FloatingPointShortest);
}

std::optional<ProfileValue> ProfileValue::read(Kind kind, QByteArrayView text)
{
    bool ok = false;
    switch (kind) {
    case Kind::Text:
        return ProfileValue::text(text.toByteArray());
    case Kind::Integer: {
        const qint64 value = text.toLongLong(&ok, 10);
        return ok ? std::optional(integer(value)) : std::nullopt;
    }
    case Kind::Float: {
        const double value = text.toDouble(&ok);
        return ok ? std::optional(real(value)) : std::nullopt;
    }
    }
    return std::nullopt;
}

ProfileValue ProfileValue::plus(const ProfileValue& amount) const
{
    if (kind() == Kind::Integer && amount.kind() == Kind::Integer) {
        qint64 sum = 0;
        if (!__builtin_add_overflow(toInteger(), amount.toInteger(), &sum))
            return integer(sum);
        return integer(amount.toInteger() > 0 ? std::numeric_limits<qint64>::max()
                                              : std::numeric_limits<qint64>::min());
    }
    if (kind() == Kind::Integer)
        return integer(ProfileValue::real(toFloat() + amount.toFloat()).toInteger());
    return real(toFloat() + amount.toFloat());
}

#pragma once

#include <QByteArray>

#include <optional>
#include <variant>

// A property's value: a whole number, a number with a fraction, or text (bytes). A
// property keeps the kind its first value gave it.
class ProfileValue
{
public:
    enum class Kind { Integer, Float, Text };

    ProfileValue() = default;
    static ProfileValue integer(qint64 value) { return ProfileValue(Value(value)); }
    static ProfileValue real(double value) { return ProfileValue(Value(value)); }
    static ProfileValue text(QByteArray value) { return ProfileValue(Value(std::move(value))); }

    Kind kind() const { return Kind(m_value.index()); }
    bool isNumber() const { return kind() != Kind::Text; }
    qint64 toInteger() const;
    double toFloat() const;
    // As a reply writes it without a format: 42, 3.3, 1e+21, or the text itself.
    QByteArray toText() const;

    // The text read as a value of `kind`: none when it is no number of that kind. Numbers are
    // written as C writes them, whatever the system's language.
    static std::optional<ProfileValue> read(Kind kind, QByteArrayView text);
    // This number with `amount` added. A whole number stays whole (the sum rounded), and stops
    // at the largest or smallest one instead of wrapping around.
    ProfileValue plus(const ProfileValue& amount) const;

    bool operator==(const ProfileValue& other) const { return m_value == other.m_value; }
    bool operator!=(const ProfileValue& other) const { return !(*this == other); }

private:
    using Value = std::variant<qint64, double, QByteArray>;
    explicit ProfileValue(Value value) : m_value(std::move(value)) {}

    Value m_value{qint64(0)};
};

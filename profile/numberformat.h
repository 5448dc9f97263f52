#pragma once

#include "profilevalue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// How a placeholder writes its value, as in `{volt:.3f}`, `{n:04d}`, `{n:02X}`: flags (`-`
// left-aligned, `+` or space before a non-negative number, `0` padded with zeros), a width,
// a precision and a type (`d` whole, `x` `X` `o` hexadecimal and octal, `f` `e` `E` `g` `G`
// with a fraction, `s` as it is).
struct NumberFormat
{
    static constexpr int MaxWidth = 64;
    static constexpr int MaxPrecision = 32;

    bool left = false;
    char sign = 0;
    bool zeros = false;
    int width = 0;
    // -1: none given.
    int precision = -1;
    // 0: none given, the value as it is.
    char type = 0;

    // The format written after the colon; on a mistake, says what is wrong.
    static std::optional<NumberFormat> parse(QByteArrayView text, QString& problem);
    // Whether the format wants a number (`d`, `f`, ...) rather than any value.
    bool wantsNumber() const;
    QByteArray apply(const ProfileValue& value) const;
};

#pragma once

#include "checksum.h"
#include "numberformat.h"
#include "profilevalue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

// What a text may name where it is written: the captures of its rule's match, the
// profile's properties, and whether there is a message at all.
struct TemplateNames
{
    // {0} to {captures}; -1 where there is no message (a timed send).
    int captures = -1;
    QHash<QByteArray, int> captureNames;
    // Each property's name and kind, by its index.
    QList<QByteArray> properties;
    QList<ProfileValue::Kind> propertyKinds;
};

// A reply's text, read once at load: bytes, and placeholders in braces for captures
// (`{1}`, `{v}`), properties (`{volt:.3f}`) and checksums over the bytes before them
// (`{crc16_modbus:raw:le}`, `{xor8:from=1:to=-1}`). `{{` is a brace.
class ReplyTemplate
{
public:
    struct Piece
    {
        enum class Kind { Bytes, Capture, Property, Checksum };
        Kind kind = Kind::Bytes;
        QByteArray bytes;
        // The capture's number or the property's index.
        int index = 0;
        std::optional<NumberFormat> format;
        Checksum::Kind checksum = Checksum::Kind::Sum8;
        bool raw = false;
        bool littleEndian = false;
        // Which of the reply's bytes before it the checksum is over, as a slice in Python
        // is: from the byte at `from` up to the one before `to`; a negative place counts
        // back from the checksum.
        qsizetype from = 0;
        std::optional<qsizetype> to;
    };

    ReplyTemplate() = default;
    // Each mistake in the text is said in `problems`; what it names wrongly is kept as written.
    static ReplyTemplate parse(QByteArrayView text, const TemplateNames& names,
                               QStringList& problems);

    // The bytes, with the captures of the message (the message itself first) and the
    // properties as they are. A capture a format wants as a number and that is none is
    // written as it is, and said in `notices`.
    QByteArray format(const QList<QByteArray>& captures, const QList<ProfileValue>& properties,
                      QStringList& notices) const;

    const QList<Piece>& pieces() const { return m_pieces; }

private:
    QList<Piece> m_pieces;
};

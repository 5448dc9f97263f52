#include "checksum.h"

#include <array>

namespace {

struct Named
{
    Checksum::Kind kind;
    const char* name;
    int width;
};

constexpr std::array<Named, 6> Known{{
    {Checksum::Kind::Sum8, "sum8", 1},
    {Checksum::Kind::Xor8, "xor8", 1},
    {Checksum::Kind::Lrc8, "lrc8", 1},
    {Checksum::Kind::Crc16Modbus, "crc16_modbus", 2},
    {Checksum::Kind::Crc16CcittFalse, "crc16_ccitt_false", 2},
    {Checksum::Kind::Crc32, "crc32", 4},
}};

const Named& named(Checksum::Kind kind)
{
    for (const Named& entry : Known) {
        if (entry.kind == kind)
            return entry;
    }
    return Known.front();
}

// One table per CRC, made by the compiler: a reply may carry a checksum over megabytes.
template <typename T, bool reflected> constexpr std::array<T, 256> crcTable(T polynomial)
{
    std::array<T, 256> table{};
    constexpr int bits = sizeof(T) * 8;
    for (unsigned i = 0; i < 256; ++i) {
        T crc = reflected ? T(i) : T(T(i) << (bits - 8));
        for (int bit = 0; bit < 8; ++bit) {
            if (reflected)
                crc = (crc & 1) ? T((crc >> 1) ^ polynomial) : T(crc >> 1);
            else
                crc = (crc >> (bits - 1)) ? T((crc << 1) ^ polynomial) : T(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto Modbus = crcTable<quint16, true>(0xA001);
constexpr auto CcittFalse = crcTable<quint16, false>(0x1021);
constexpr auto Crc32 = crcTable<quint32, true>(0xEDB88320);

} // namespace

std::optional<Checksum::Kind> Checksum::byName(QByteArrayView name)
{
    for (const Named& entry : Known) {
        if (name == entry.name)
            return entry.kind;
    }
    return std::nullopt;
}

QByteArrayView Checksum::name(Kind kind)
{
    return named(kind).name;
}

QString Checksum::names()
{
    QStringList list;
    for (const Named& entry : Known)
        list.append(QLatin1String(entry.name));
    return list.join(QStringLiteral(", "));
}

int Checksum::width(Kind kind)
{
    return named(kind).width;
}

quint32 Checksum::of(Kind kind, QByteArrayView bytes)
{
    switch (kind) {
    case Kind::Sum8:
    case Kind::Lrc8: {
        quint8 sum = 0;
        for (char byte : bytes)
            sum = quint8(sum + quint8(byte));
        // The longitudinal check of Modbus ASCII: what the sum needs to come to zero.
        return kind == Kind::Lrc8 ? quint8(-sum) : sum;
    }
    case Kind::Xor8: {
        quint8 sum = 0;
        for (char byte : bytes)
            sum ^= quint8(byte);
        return sum;
    }
    case Kind::Crc16Modbus: {
        quint16 crc = 0xFFFF;
        for (char byte : bytes)
            crc = quint16((crc >> 8) ^ Modbus[(crc ^ quint8(byte)) & 0xFF]);
        return crc;
    }
    case Kind::Crc16CcittFalse: {
        quint16 crc = 0xFFFF;
        for (char byte : bytes)
            crc = quint16((crc << 8) ^ CcittFalse[((crc >> 8) ^ quint8(byte)) & 0xFF]);
        return crc;
    }
    case Kind::Crc32: {
        quint32 crc = 0xFFFFFFFF;
        for (char byte : bytes)
            crc = (crc >> 8) ^ Crc32[(crc ^ quint8(byte)) & 0xFF];
        return ~crc;
    }
    }
    return 0;
}

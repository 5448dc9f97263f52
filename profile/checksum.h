#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <optional>

// The checksums a reply may carry over its own bytes, by the names a profile gives them.
namespace Checksum {

enum class Kind { Sum8, Xor8, Lrc8, Crc16Modbus, Crc16CcittFalse, Crc32 };

std::optional<Kind> byName(QByteArrayView name);
QByteArrayView name(Kind kind);
// "sum8, xor8, ...", for a mistake that names an unknown one.
QString names();
// How many bytes the checksum has: 1, 2 or 4.
int width(Kind kind);
quint32 of(Kind kind, QByteArrayView bytes);

} // namespace Checksum

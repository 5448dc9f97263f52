#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The escapes a profile's texts take on top of TOML's own: `\r`, `\n`, `\t`, `\\` and `\xNN`,
// one byte of any value. TOML's basic strings ("...") take no `\x`, and their `\u00E9` is
// two bytes of UTF-8, so a byte of 0x80 or above is written '\xE9' in a literal string.
namespace Escapes {

// Decodes the escape whose backslash is at text[i], appends its byte and moves i past it.
// Not an escape: appends the backslash as it stands, moves past it and says why.
bool decode(QByteArrayView text, qsizetype& i, QByteArray& out, QString& problem);
// The whole text with its escapes decoded; each one that is none is kept as written.
QByteArray decoded(QByteArrayView text, QStringList& problems);

} // namespace Escapes

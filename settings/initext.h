#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The format of an initialisation file, on its bytes alone: sections of key=value lines,
// read and rewritten the way the classic profile functions do it. One byte, one Latin-1
// character; CR, LF and CR LF end a line; names match without regard to ASCII case; the
// first section of a name and the first key of a name in it win.
namespace IniText {

// Whether two section or key names are the same: ASCII letters match without regard to
// case, every other byte only itself.
bool sameName(QByteArrayView a, QByteArrayView b);

// The key's value, blanks around it taken off and cut to 1023 bytes; a null array when the
// section or the key is missing, an empty one when the value is.
QByteArray value(QByteArrayView bytes, QByteArrayView section, QByteArrayView key);

// The bytes with the key set to `value`: its value replaced in place, or a new key at the
// end of its section, or a new section at the end. Every other byte stays as it was.
QByteArray withValue(QByteArrayView bytes, QByteArrayView section, QByteArrayView key,
                     QByteArrayView value);

} // namespace IniText

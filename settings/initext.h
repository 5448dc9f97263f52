#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The format of an initialisation file, on its bytes alone: sections of key=value lines,
// read and rewritten the way the classic profile functions do it. One byte, one Latin-1
// character; CR, LF and CR LF end a line; names match without regard to ASCII case; the
// first section of a name and the first key of a name in it win.
namespace IniText {

// Whether two section or key names are the same: ASCII letters match without regard to
// case, every other byte only itself.
bool sameName(QByteArrayView a, QByteArrayView b);

// Values come back cut to this many bytes, as the classic profile functions return them.
constexpr qsizetype MaxValueLength = 1023;

// The key's value, blanks around it taken off and cut to MaxValueLength bytes; a null array
// when the section or the key is missing, an empty one when the value is.
QByteArray value(QByteArrayView bytes, QByteArrayView section, QByteArrayView key);

// The bytes with the key set to `value`: its value replaced in place, or a new key at the
// end of its section, or a new section at the end. Every other byte stays as it was.
QByteArray withValue(QByteArrayView bytes, QByteArrayView section, QByteArrayView key,
                     QByteArrayView value);

// One line of the file that is neither blank nor a comment, as the reads see it.
struct Entry
{
    enum class Kind {
        Section, // name: the section's name
        Key,     // name: the key; value: as value() gives it
        Other,   // a line with no equals sign: no read ever sees it
    };
    Kind kind;
    // Counted from 1, as an editor shows it.
    int line = 0;
    QByteArrayView name;
    QByteArrayView value;
    // For a key, the value's length in the file: past MaxValueLength, `value` is cut.
    qsizetype valueSize = 0;
};
// Every such line in order, viewing `bytes`: for a check of what the file holds.
std::vector<Entry> entries(QByteArrayView bytes);

} // namespace IniText

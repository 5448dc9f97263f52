#include "initext.h"

#include <algorithm>
#include <cstring>

namespace {

using IniText::MaxValueLength;

// Windows editors start a UTF-8 file with one; it belongs to no line.
constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

// One line of the file as offsets into it: the text is [begin, end), its own line end (CR,
// LF or CR LF, none on an unterminated last line) is [end, next). Edits splice the bytes
// around these offsets, so every line a rewrite does not touch stays as it was, whatever
// mix of line ends the file has; and a large file costs no more than its own bytes.
struct Line
{
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;

    bool terminated() const { return next > end; }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Only spaces and tabs: the Latin-1 bytes 0x85 and 0xA0 are ordinary characters here.
QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// The lines of the file in order, after any byte-order mark.
class LineReader
{
public:
    explicit LineReader(QByteArrayView bytes)
        : m_bytes(bytes), m_pos(bytes.startsWith(ByteOrderMark) ? ByteOrderMark.size() : 0)
    {}

    // False once the file is used up.
    bool next(Line& line)
    {
        const qsizetype size = m_bytes.size();
        if (m_pos >= size)
            return false;
        const char* data = m_bytes.data();
        const qsizetype end = std::min(nextOf('\n', m_nextLf), nextOf('\r', m_nextCr));
        qsizetype next = end;
        if (next < size)
            next += (data[next] == '\r' && next + 1 < size && data[next + 1] == '\n') ? 2 : 1;
        line = {m_pos, end, next};
        m_pos = next;
        return true;
    }

private:
    // Where the next such byte is at or after the current line's start. memchr is far faster
    // than a loop over the bytes; remembering each answer until the lines pass it keeps a file
    // with only one kind of line end from being searched to its end again for every line.
    qsizetype nextOf(char byte, qsizetype& cached)
    {
        if (cached < m_pos) {
            const char* found = static_cast<const char*>(
                std::memchr(m_bytes.data() + m_pos, byte, size_t(m_bytes.size() - m_pos)));
            cached = found ? found - m_bytes.data() : m_bytes.size();
        }
        return cached;
    }

    QByteArrayView m_bytes;
    qsizetype m_pos;
    qsizetype m_nextLf = -1;
    qsizetype m_nextCr = -1;
};

enum class Kind { Blank, Comment, Section, Key, Other };

Kind kindOf(QByteArrayView text)
{
    const QByteArrayView t = trimmed(text);
    if (t.isEmpty())
        return Kind::Blank;
    if (t.front() == ';')
        return Kind::Comment;
    if (t.front() == '[')
        return Kind::Section;
    return t.contains('=') ? Kind::Key : Kind::Other;
}

QByteArrayView sectionName(QByteArrayView text)
{
    const QByteArrayView inside = trimmed(text).sliced(1);
    const qsizetype close = inside.indexOf(']');
    return trimmed(close < 0 ? inside : inside.first(close));
}

QByteArrayView keyName(QByteArrayView text)
{
    return trimmed(text.first(text.indexOf('=')));
}

// Where the value starts: after the equals sign and any blanks behind it.
qsizetype valueStart(QByteArrayView text)
{
    qsizetype start = text.indexOf('=') + 1;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    return start;
}

// A key line's value with the blanks around it taken off, as long as the file has it.
QByteArrayView wholeValueOf(QByteArrayView text)
{
    return trimmed(text.sliced(valueStart(text)));
}

// A key line's value as the reads give it: cut to its limit.
QByteArrayView valueOf(QByteArrayView text)
{
    const QByteArrayView rest = wholeValueOf(text);
    return rest.first(qMin(rest.size(), MaxValueLength));
}

// What one key's place in the file is. The first section of that name and the first key of
// that name in it win, for reading and writing alike.
struct Lookup
{
    bool hasSection = false;
    bool hasKey = false;
    Line key;       // when hasKey
    Line lastEntry; // the section's header or its last line that is neither blank nor comment
    Line lastLine;  // the file's last line, when the section is missing and the file has lines
    bool hasLines = false;
    // New lines follow the file's own convention, judged by its first line end.
    QByteArrayView lineBreak = "\n";
};

// Reads no further than the section's end: nothing after it can change the answer.
Lookup lookup(QByteArrayView bytes, QByteArrayView section, QByteArrayView key)
{
    Lookup found;
    bool lineBreakKnown = false;
    bool inSection = false;
    LineReader reader(bytes);
    Line line;
    while (reader.next(line)) {
        found.hasLines = true;
        found.lastLine = line;
        if (!lineBreakKnown && line.terminated()) {
            found.lineBreak = bytes.sliced(line.end, line.next - line.end);
            lineBreakKnown = true;
        }
        const QByteArrayView text = bytes.sliced(line.begin, line.end - line.begin);
        const Kind kind = kindOf(text);
        if (inSection) {
            if (kind == Kind::Section)
                break;
            if (kind == Kind::Key && IniText::sameName(keyName(text), key)) {
                found.hasKey = true;
                found.key = line;
                break;
            }
            if (kind != Kind::Blank && kind != Kind::Comment)
                found.lastEntry = line;
        } else if (kind == Kind::Section && IniText::sameName(sectionName(text), section)) {
            inSection = true;
            found.hasSection = true;
            found.lastEntry = line;
        }
    }
    return found;
}

} // namespace

// ASCII letters only: the names are 8-bit text, and folding Latin-1 letters would make
// names equal that the file's other readers keep apart.
bool IniText::sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

QByteArray IniText::value(QByteArrayView bytes, QByteArrayView section, QByteArrayView key)
{
    const Lookup found = lookup(bytes, section, key);
    if (!found.hasKey)
        return QByteArray();
    const QByteArrayView value =
        valueOf(bytes.sliced(found.key.begin, found.key.end - found.key.begin));
    // An empty value is present, not missing.
    return value.isEmpty() ? QByteArray("") : value.toByteArray();
}

QByteArray IniText::withValue(QByteArrayView bytes, QByteArrayView sectionName,
                              QByteArrayView keyName, QByteArrayView value)
{
    const Lookup found = lookup(bytes, sectionName, keyName);
    const QByteArrayView lineBreak = found.lineBreak;
    const QByteArrayView before = bytes;
    QByteArray after;
    after.reserve(bytes.size() + sectionName.size() + keyName.size() + value.size() + 8);
    if (found.hasKey) {
        // Keeps the key as the file spells it and whatever spacing surrounds the equals sign.
        const qsizetype start =
            found.key.begin +
            valueStart(before.sliced(found.key.begin, found.key.end - found.key.begin));
        after.append(before.first(start)).append(value).append(before.sliced(found.key.end));
    } else if (found.hasSection) {
        // A new key goes after the section's last entry, so blank lines and comments that
        // lead into the next section stay with it.
        const qsizetype at = found.lastEntry.next;
        after.append(before.first(at));
        if (!found.lastEntry.terminated())
            after.append(lineBreak);
        after.append(keyName).append('=').append(value).append(lineBreak);
        after.append(before.sliced(at));
    } else {
        after.append(before);
        if (found.hasLines) {
            const Line& last = found.lastLine;
            if (!last.terminated())
                after.append(lineBreak);
            // A blank line sets the new section apart.
            if (!trimmed(before.sliced(last.begin, last.end - last.begin)).isEmpty())
                after.append(lineBreak);
        }
        after.append('[').append(sectionName).append(']').append(lineBreak);
        after.append(keyName).append('=').append(value).append(lineBreak);
    }
    return after;
}

std::vector<IniText::Entry> IniText::entries(QByteArrayView bytes)
{
    std::vector<Entry> found;
    LineReader reader(bytes);
    Line line;
    int number = 0;
    while (reader.next(line)) {
        ++number;
        const QByteArrayView text = bytes.sliced(line.begin, line.end - line.begin);
        switch (kindOf(text)) {
        case Kind::Blank:
        case Kind::Comment:
            break;
        case Kind::Section:
            found.push_back({Entry::Kind::Section, number, sectionName(text), {}});
            break;
        case Kind::Key:
            found.push_back({Entry::Kind::Key, number, keyName(text), valueOf(text),
                             wholeValueOf(text).size()});
            break;
        case Kind::Other:
            found.push_back({Entry::Kind::Other, number, trimmed(text), {}});
            break;
        }
    }
    return found;
}

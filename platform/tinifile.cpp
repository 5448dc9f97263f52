#include "tinifile.h"

#include "configdir.h"
#include "platformerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace {

// Values come back cut to this length, as the classic profile functions return them.
constexpr qsizetype MaxValueLength = 1023;

// One line of the file. Keeping each line's own terminator lets a rewrite leave every line
// it does not touch byte-for-byte as it was, whatever mix of line ends the file has.
struct Line
{
    QString text;
    QString terminator; // "\n", "\r\n", or empty on an unterminated last line
};

using Lines = std::vector<Line>;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs: QString::trimmed() would also strip the Latin-1 bytes 0x85 and 0xA0,
// which are ordinary characters in this file.
QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QChar asciiLower(QChar c)
{
    return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
}

// ASCII letters only: the names are 8-bit text, and folding Latin-1 letters would make
// names equal that the file's other readers keep apart.
bool sameName(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

bool isSectionHeader(const Line& line)
{
    return trimmed(line.text).startsWith(u'[');
}

QStringView sectionName(const Line& line)
{
    const QStringView text = trimmed(line.text).mid(1);
    const qsizetype close = text.indexOf(u']');
    return trimmed(close < 0 ? text : text.left(close));
}

bool isComment(const Line& line)
{
    return trimmed(line.text).startsWith(u';');
}

bool isKeyLine(const Line& line)
{
    return !isComment(line) && !isSectionHeader(line) && line.text.contains(u'=');
}

QStringView keyName(const Line& line)
{
    return trimmed(QStringView(line.text).left(line.text.indexOf(u'=')));
}

QStringView valueOf(const Line& line)
{
    return trimmed(QStringView(line.text).mid(line.text.indexOf(u'=') + 1));
}

Lines splitLines(const QString& text)
{
    Lines lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf(u'\n', start);
        if (newline < 0) {
            lines.push_back({text.mid(start), QString()});
            break;
        }
        const bool crlf = newline > start && text[newline - 1] == u'\r';
        const qsizetype end = crlf ? newline - 1 : newline;
        lines.push_back(
            {text.mid(start, end - start), crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")});
        start = newline + 1;
    }
    return lines;
}

QString joinLines(const Lines& lines)
{
    QString text;
    for (const Line& line : lines)
        text += line.text + line.terminator;
    return text;
}

// New lines follow the file's own convention, judged by its first line end.
QString lineBreakOf(const Lines& lines)
{
    for (const Line& line : lines) {
        if (!line.terminator.isEmpty())
            return line.terminator;
    }
    return QStringLiteral("\n");
}

// The first section of that name wins, for reading and writing alike; -1 when there is none.
qsizetype findSection(const Lines& lines, QStringView section)
{
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (isSectionHeader(lines[i]) && sameName(sectionName(lines[i]), section))
            return i;
    }
    return -1;
}

qsizetype sectionEnd(const Lines& lines, qsizetype header)
{
    qsizetype i = header + 1;
    while (i < qsizetype(lines.size()) && !isSectionHeader(lines[i]))
        ++i;
    return i;
}

qsizetype findKey(const Lines& lines, qsizetype header, QStringView key)
{
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (isKeyLine(lines[i]) && sameName(keyName(lines[i]), key))
            return i;
    }
    return -1;
}

// A new key goes after the section's last entry, so blank lines and comments that lead
// into the next section stay with it.
qsizetype lastEntryOf(const Lines& lines, qsizetype header)
{
    qsizetype last = header;
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (!trimmed(lines[i].text).isEmpty() && !isComment(lines[i]))
            last = i;
    }
    return last;
}

void insertLine(Lines& lines, qsizetype after, const QString& text, const QString& lineBreak)
{
    if (after >= 0 && lines[after].terminator.isEmpty())
        lines[after].terminator = lineBreak;
    lines.insert(lines.begin() + (after + 1), Line{text, lineBreak});
}

// Keeps the key as the file spells it and whatever spacing surrounds the equals sign.
void replaceValue(Line& line, const QString& value)
{
    qsizetype start = line.text.indexOf(u'=') + 1;
    while (start < line.text.size() && isBlank(line.text[start]))
        ++start;
    line.text = line.text.left(start) + value;
}

void appendSection(Lines& lines, const QString& section, const QString& entry,
                   const QString& lineBreak)
{
    if (!lines.empty() && !trimmed(lines.back().text).isEmpty())
        insertLine(lines, qsizetype(lines.size()) - 1, QString(), lineBreak);
    insertLine(lines, qsizetype(lines.size()) - 1, u'[' + section + u']', lineBreak);
    insertLine(lines, qsizetype(lines.size()) - 1, entry, lineBreak);
}

int asciiDigit(QChar c, int base)
{
    const char16_t u = c.unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9')
        digit = u - u'0';
    else if (u >= u'a' && u <= u'f')
        digit = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        digit = u - u'A' + 10;
    return digit < base ? digit : -1;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName), m_path(configFilePath(fileName))
{}

// The file is 8-bit text: Latin-1 maps every byte to one character and back unchanged.
QString TIniFile::readText() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

void TIniFile::writeText(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // QSaveFile writes beside the file and renames over it, so a failure at any step leaves
    // the old file whole and removes its temporary file. The explicit flush matters: Qt 6.4's
    // commit() drops a write error that only shows when its buffer is flushed (a full disk, a
    // file size limit) and would rename the cut-short file into place.
    QSaveFile file(m_path);
    const bool written = QDir().mkpath(QFileInfo(m_path).absolutePath()) &&
                         file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
                         file.flush() && file.commit();
    if (!written)
        throw PlatformError(QStringLiteral("Unable to write to %1").arg(m_fileName));
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Lines lines = splitLines(readText());
    const qsizetype header = findSection(lines, section);
    if (header < 0)
        return def;
    const qsizetype at = findKey(lines, header, key);
    if (at < 0)
        return def;
    return valueOf(lines[at]).left(MaxValueLength).toString();
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    return parseInteger(ReadString(section, key, QString()), value) ? value : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Lines lines = splitLines(readText());
    const QString lineBreak = lineBreakOf(lines);
    const QString entry = key + u'=' + value;
    const qsizetype header = findSection(lines, section);
    if (header < 0) {
        appendSection(lines, section, entry, lineBreak);
    } else if (const qsizetype at = findKey(lines, header, key); at >= 0) {
        replaceValue(lines[at], value);
    } else {
        insertLine(lines, lastEntryOf(lines, header), entry, lineBreak);
    }
    writeText(joinLines(lines));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

// Steps after the text is fetched (and cut to its length limit by ReadString): "0x" becomes
// "$", then leading spaces, an optional sign, and decimal digits or "$" and hex digits, with
// nothing left over. A sign may precede "$". Decimal must fit a signed 32-bit integer; hex
// may use all 32 bits and is read as two's complement ($FFFFFFFF is -1), a minus sign then
// negating that pattern.
bool TIniFile::parseInteger(const QString& text, int& value)
{
    QString s = text;
    if (s.size() > 2 && (s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))))
        s.replace(0, 2, u'$');

    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    const bool hex = i < s.size() && s[i] == u'$';
    if (hex)
        ++i;
    if (i == s.size())
        return false;

    const int base = hex ? 16 : 10;
    const quint64 limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    quint64 magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = asciiDigit(s[i], base);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return false;
    }
    const quint32 bits = negative ? 0u - quint32(magnitude) : quint32(magnitude);
    value = qint32(bits);
    return true;
}

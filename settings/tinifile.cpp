#include "tinifile.h"

#include "configdir.h"
#include "files.h"
#include "initext.h"
#include "platformerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

ErrorDetail fileDetail(const QString& path, const QString& reason)
{
    ErrorDetail detail;
    detail.filePath = path;
    detail.reason = reason;
    return detail;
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

// Anything but a regular file (a pipe, a device, a directory) reads as no file, and so does
// one that cannot be read: reading never fails.
QByteArray TIniFile::readBytes() const
{
    QByteArray bytes;
    QString reason;
    Files::readRegularFile(m_path, bytes, reason);
    return bytes;
}

void TIniFile::requireReadable() const
{
    QByteArray bytes;
    QString reason;
    if (!Files::readRegularFile(m_path, bytes, reason))
        throw PlatformError(QStringLiteral("Unable to read %1").arg(m_fileName),
                            fileDetail(m_path, reason));
}

void TIniFile::writeBytes(const QByteArray& bytes)
{
    const auto refused = [this](const QString& reason) {
        return PlatformError(QStringLiteral("Unable to write to %1").arg(m_fileName),
                             fileDetail(m_path, reason));
    };
    // Renaming over a pipe or a device would replace it with a regular file.
    const QFileInfo existing(m_path);
    if (existing.isDir())
        throw refused(Files::reason(EISDIR));
    if (existing.exists() && !existing.isFile())
        throw refused(QStringLiteral("Not a regular file"));
    // A missing directory is made; when it cannot be, opening the file tells why.
    QDir().mkpath(existing.absolutePath());
    // Written whole beside the file and renamed over it: a failure at any step, or the
    // program killed midway, leaves the old file whole.
    QString reason;
    if (!Files::replaceWhole(m_path, bytes, reason))
        throw refused(reason);
}

// The file is 8-bit text: Latin-1 maps every byte to one character and back unchanged.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const QByteArray value = readValue(section, key);
    return value.isNull() ? def : QString::fromLatin1(value);
}

// Paths reach the system as the bytes the file holds; Qt's file-name encoding turns those
// bytes into the name that QFile turns back into the same bytes.
QString TIniFile::ReadPath(const QString& section, const QString& key, const QString& def) const
{
    const QByteArray value = readValue(section, key);
    return value.isNull() ? def : QFile::decodeName(value);
}

// A null array when the file, the section or the key is missing.
QByteArray TIniFile::readValue(const QString& section, const QString& key) const
{
    return IniText::value(readBytes(), section.toLatin1(), key.toLatin1());
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    return parseInteger(ReadString(section, key, QString()), value) ? value : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // Rewriting a file that could not be read would lose everything else in it.
    QByteArray bytes;
    QString reason;
    if (!Files::readRegularFile(m_path, bytes, reason))
        throw PlatformError(QStringLiteral("Unable to write to %1").arg(m_fileName),
                            fileDetail(m_path, reason));
    writeBytes(IniText::withValue(bytes, section.toLatin1(), key.toLatin1(), value.toLatin1()));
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

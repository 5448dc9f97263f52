#pragma once

#include <QByteArray>
#include <QString>

// An initialisation file (sections of key=value lines) read and written the way the
// classic profile functions do it. Every call goes to the file afresh; nothing is cached.
// The file is 8-bit text (one byte, one Latin-1 character); CR, LF and CR LF end a line.
class TIniFile
{
public:
    // A bare name lives in the configuration directory; a path is used as is.
    explicit TIniFile(const QString& fileName);

    // The name as given, used in error texts.
    const QString& FileName() const { return m_fileName; }
    // Where the file is on disk.
    const QString& path() const { return m_path; }

    // The key's text, or def when the file, the section or the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The key's bytes as a file or device path (Qt's file-name encoding), or def.
    QString ReadPath(const QString& section, const QString& key, const QString& def) const;
    // The key read by the integer rule; def when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;

    // Raises "Unable to read %s" when the file is there but cannot be read, which the
    // reads above take as no file.
    void requireReadable() const;

    // Each write replaces the file atomically; raises "Unable to write to %s" on failure,
    // with the file's path and the system's reason.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    // The integer rule on its own: returns false when text is not a whole number.
    static bool parseInteger(const QString& text, int& value);

private:
    QByteArray readBytes() const;
    void writeBytes(const QByteArray& bytes);
    QByteArray readValue(const QString& section, const QString& key) const;

    QString m_fileName;
    QString m_path;
};

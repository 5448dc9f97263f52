#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A private configuration directory for one test, holding its own ferrin.ini.
class TempConfig
{
public:
    TempConfig();
    ~TempConfig();
    QString path() const { return m_dir.path(); }
    QString iniPath() const { return m_dir.path() + QStringLiteral("/ferrin.ini"); }
    // Writes ferrin.ini with the given text.
    void writeIni(const QByteArray& text) const;
    QByteArray readIni() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private configuration directory for one test, holding its own settings file. Every
// test that touches settings goes through this, so none touches the user's own.
class TempConfig
{
public:
    TempConfig();
    ~TempConfig();
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    QString path() const { return m_dir.path(); }
    QString iniPath() const;
    // Writes the settings file with the given text.
    void writeIni(const QByteArray& text) const;
    QByteArray readIni() const;

    // A "Devices" section that maps COM1, COM2, ... onto the given paths, in order, as the
    // bytes of their file names: the one way a test points COM ports at its devices.
    static QByteArray devices(const QStringList& paths);

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

#include "configdir.h"
#include "settingsfile.h"
#include "tempconfig.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// ferrin.ini in the Windows directory, as an older installation left it; gone afterwards.
class LegacyFile
{
public:
    explicit LegacyFile(const QByteArray& text) : m_path(legacyConfigFilePath("ferrin.ini"))
    {
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }
    ~LegacyFile() { QFile::remove(m_path); }
    QByteArray read() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString m_path;
};

const QByteArray legacyText = "[Comport Setting]\r\nport1=2\r\nport2=1\r\nBaud rate 1=3\r\n";

} // namespace

// Where the settings live on Windows: the user's own folder, and an older installation's
// file in the Windows directory until the user has one.
class TestSettingsWin : public QObject
{
    Q_OBJECT

private slots:
    void userFolderIsAppData();
    void olderFileLoadsUntilTheFirstSave();
    void userFileWins();
};

void TestSettingsWin::userFolderIsAppData()
{
    TempConfig config;
    QCOMPARE(configFilePath("ferrin.ini"), QDir::fromNativeSeparators(config.iniPath()));
    QVERIFY(legacyConfigFilePath("ferrin.ini").endsWith("/ferrin.ini", Qt::CaseInsensitive));
    QVERIFY(!SettingsFile::exists());
    SettingsFile::savePorts({1, 2, 3, 0});
    QVERIFY(SettingsFile::exists());
    QVERIFY(config.readIni().contains("port2=2"));
    QCOMPARE(SettingsFile::loadPorts().baud1, 3);
}

void TestSettingsWin::olderFileLoadsUntilTheFirstSave()
{
    TempConfig config;
    LegacyFile legacy(legacyText);
    QVERIFY(SettingsFile::exists());
    const PortSettings loaded = SettingsFile::loadPorts();
    QCOMPARE(loaded.port1, 2);
    QCOMPARE(loaded.port2, 1);
    QCOMPARE(loaded.baud1, 3);

    SettingsFile::savePorts({3, 4, 1, 2});
    QCOMPARE(legacy.read(), legacyText);
    QCOMPARE(SettingsFile::loadPorts().port1, 3);
}

void TestSettingsWin::userFileWins()
{
    TempConfig config;
    LegacyFile legacy(legacyText);
    config.writeIni("[Comport Setting]\nport1=4\n");
    QCOMPARE(SettingsFile::loadPorts().port1, 4);
    QCOMPARE(SettingsFile::loadPorts().port2, 0);
}

QTEST_GUILESS_MAIN(TestSettingsWin)

#include "tst_settings_win.moc"

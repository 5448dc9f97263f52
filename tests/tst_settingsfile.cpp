// A settings file chosen for the run (--config) is the one read and saved, and a relative
// log file path in it is taken from its folder; the usual file is left alone.
#include "settingsfile.h"
#include "tempconfig.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        SettingsFile::useFile(QString());
        SettingsFile::useRunPorts({}, {});
    }
    void chosenFileIsReadAndSaved();
    void runPortsGoOverTheFileForThisRunOnly();
    void eventLogFile_data();
    void eventLogFile();
};

void TestSettingsFile::chosenFileIsReadAndSaved()
{
    TempConfig config;
    config.writeIni("[Comport Setting]\nport1=4\n");
    QTemporaryDir other;
    const QString chosen = other.filePath("bench/unit.ini");
    // Relative to the working directory at the call, like any path on a command line.
    QDir::setCurrent(other.path());
    SettingsFile::useFile("bench/unit.ini");
    QCOMPARE(SettingsFile::path(), chosen);
    QVERIFY(!SettingsFile::exists());

    SettingsFile::savePorts({1, 2, 3, 0});
    QVERIFY(SettingsFile::exists());
    QCOMPARE(SettingsFile::loadPorts().port2, 2);
    QCOMPARE(config.readIni(), QByteArray("[Comport Setting]\nport1=4\n"));

    SettingsFile::useFile(QString());
    QCOMPARE(SettingsFile::loadPorts().port1, 4);
}

// --port1 and the like: the run's own ports go over what the file says, and leave it alone.
void TestSettingsFile::runPortsGoOverTheFileForThisRunOnly()
{
    TempConfig config;
    const QByteArray file = "[Comport Setting]\nport1=3\nport2=4\nBaud rate 1=1\nBaud rate 2=2\n"
                            "[Devices]\nCOM1=/dev/ttyUSB7\nCOM2=/dev/ttyUSB8\n";
    config.writeIni(file);
    SettingsFile::useRunPorts({QStringLiteral("/dev/pts/9"), 3, QString()},
                              {QString(), -1, QString()});
    const PortSettings ports = SettingsFile::loadPorts();
    QCOMPARE((QList<int>{ports.port1, ports.port2, ports.baud1, ports.baud2}),
             (QList<int>{1, 4, 3, 2}));
    QCOMPARE(SettingsFile::devicePath("COM1"), QStringLiteral("/dev/pts/9"));
    QCOMPARE(SettingsFile::devicePath("COM2"), QStringLiteral("/dev/ttyUSB8"));
    QCOMPARE(SettingsFile::devicePathEntry("COM1"), QStringLiteral("the option --port1"));
    QCOMPARE(config.readIni(), file);
    // Without a file, a run given its ports starts them all the same.
    QFile::remove(config.iniPath());
    QVERIFY(SettingsFile::exists());
    SettingsFile::useRunPorts({}, {});
    QVERIFY(!SettingsFile::exists());
}

void TestSettingsFile::eventLogFile_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("value");
    // Relative to the settings file's folder ("@" below) or the working directory ("."),
    // or absolute.
    QTest::addColumn<QString>("expected");
    QTest::newRow("chosen, bare name") << true << "events.log"
                                       << "@/events.log";
    QTest::newRow("chosen, with folders") << true << "logs/events.log"
                                          << "@/logs/events.log";
    QTest::newRow("chosen, up a folder") << true << "../events.log"
                                         << "@/../events.log";
    QTest::newRow("chosen, absolute") << true << "/var/log/f.log"
                                      << "/var/log/f.log";
    QTest::newRow("usual, bare name") << false << "events.log"
                                      << "@/events.log";
    QTest::newRow("usual, with folders") << false << "logs/events.log"
                                         << "logs/events.log";
    QTest::newRow("usual, absolute") << false << "/var/log/f.log"
                                     << "/var/log/f.log";
    QTest::newRow("none set") << true << ""
                              << "";
}

void TestSettingsFile::eventLogFile()
{
    QFETCH(bool, chosen);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    TempConfig config;
    QTemporaryDir other;
    const QByteArray text = "[Event Log]\nFile=" + value.toUtf8() + "\n";
    QString folder = config.path();
    if (chosen) {
        folder = other.filePath("bench");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + "/unit.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        SettingsFile::useFile(file.fileName());
    } else {
        config.writeIni(text);
    }
    QCOMPARE(SettingsFile::eventLogFile(), expected.replace("@", folder));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"

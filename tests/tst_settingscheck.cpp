// Mistakes in the settings file are found where they are, each with what the program takes
// instead; a file the program reads as meant has none.
#include "settingscheck.h"
#include "settingsfile.h"
#include "tempconfig.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestSettingsCheck : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        SettingsFile::useFile(QString());
        SettingsFile::useRunPorts({}, {});
    }
    void contents_data();
    void contents();
    void theFileItself();
    void portsGiveWayToTheRunsOwn_data();
    void portsGiveWayToTheRunsOwn();
};

// Each mistake as "LINE: [SECTION] KEY=VALUE: PROBLEM; TAKEN", without the file's path.
static QStringList found()
{
    QStringList lines;
    for (const SettingsMistake& mistake : SettingsCheck::mistakes()) {
        QString text = mistake.text();
        lines.append(text.mid(mistake.file.size() + 1));
    }
    return lines;
}

void TestSettingsCheck::contents_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("as meant") << QByteArray(
                                     "; the bench\r\n[Comport Setting]\r\nPORT1=0x2\r\n"
                                     " port2 = 3 \r\nBaud rate 1=-1\r\nBaud rate 2=$3\r\n"
                                     "[devices]\r\ncom1=/dev/ttyUSB0\r\nCOM4=\r\n"
                                     "COM2=rfc2217://[::1]:7001\r\nCOM3=socket://lab:7002\r\n"
                                     "[Event Log]\r\nFile=x.log\r\n"
                                     "[Answer]\r\nDelay 1=-5\r\nNAK every 2=3\r\n")
                              << QStringList();
    QTest::newRow("values the groups take otherwise")
        << QByteArray("[Comport Setting]\nport1=1 ; COM1\nport2=7\nBaud rate 1=9\n"
                      "Baud rate 2=-3\n")
        << QStringList{"2: [Comport Setting] port1=1 ; COM1: not a whole number; taken as 0 (Not "
                       "Configured)",
                       "3: [Comport Setting] port2=7: out of range (-1 for none chosen, 0 to 4); "
                       "taken as 4 (COM4)",
                       "4: [Comport Setting] Baud rate 1=9: out of range (-1 for none chosen, 0 to "
                       "3); taken as 3 (9600)",
                       "5: [Comport Setting] Baud rate 2=-3: out of range (-1 for none chosen, 0 "
                       "to 3); taken as -1 (none chosen)"};
    QTest::newRow("a serial server without its port")
        << QByteArray("[Devices]\nCOM1=rfc2217://lab-host\nCOM2=socket://:7001\n")
        << QStringList{"2: [Devices] COM1=rfc2217://lab-host: no HOST:PORT in rfc2217://lab-host; "
                       "the port will not open",
                       "3: [Devices] COM2=socket://:7001: no HOST:PORT in socket://:7001; the port "
                       "will not open"};
    QTest::newRow("answer rules")
        << QByteArray("[Answer]\nNAK every=3\nDelay 1=abc\nDrop every 2=\n")
        << QStringList{"2: [Answer] NAK every=3: no such key in [Answer] (it takes NAK every 1, "
                       "NAK every 2, Drop every 1, Drop every 2, Delay 1, Delay 2); ignored",
                       "3: [Answer] Delay 1=abc: not a whole number; taken as 0 (off)",
                       "4: [Answer] Drop every 2=: not a whole number; taken as 0 (off)"};
    QTest::newRow("the traffic window's place")
        << QByteArray("[Traffic Window]\nWidth=wide\nDepth=3\n[Record]\nFile=t.jsonl\n")
        << QStringList{"2: [Traffic Window] Width=wide: not a whole number; the traffic window "
                       "takes its usual place",
                       "3: [Traffic Window] Depth=3: no such key in [Traffic Window] (it takes "
                       "Left, Top, Width, Height); ignored"};
    // Only the first section and key of a name are read; a misspelt section is said once,
    // not once for each of its keys.
    QTest::newRow("sections and lines")
        << QByteArray("port1=2\n[Comport Settings]\nport1=2\n[Comport Setting]\nport1=2\n"
                      "port1 3\nPort1=3\n[Devices]\nCOM5=/dev/ttyS4\n[comport setting]\n"
                      "port2=1\n")
        << QStringList{
               "1: port1=2: outside any section; ignored",
               "2: [Comport Settings] no such section (the file takes [Comport Setting], "
               "[Devices], [Event Log], [Profile], [Record], [Traffic Window], [Answer]); ignored",
               "6: [Comport Setting] not a key=value line: port1 3; ignored",
               "7: [Comport Setting] Port1=3: the key again (first on line 5); ignored",
               "9: [Devices] COM5=/dev/ttyS4: no such key in [Devices] (it takes COM1 to COM4); "
               "ignored",
               "10: [Comport Setting] the section again (first on line 4); ignored, with its "
               "keys"};
    // Nothing inside a repeated section is read: its keys, right or wrong, are not said one
    // by one.
    QTest::newRow("keys of a repeated section")
        << QByteArray("[Devices]\nCOM1=/dev/ttyS0\n[Comport Setting]\nport1=1\n[DEVICES]\n"
                      "COM1=/dev/ttyS1\nCOM9=/dev/ttyS9\nCOM2=rfc2217://lab\nno equals sign\n"
                      "[Answer]\nDelay 1=abc\n")
        << QStringList{"5: [Devices] the section again (first on line 1); ignored, with its keys",
                       "11: [Answer] Delay 1=abc: not a whole number; taken as 0 (off)"};
    // The reads take a value's first 1023 bytes: said where it is, once, and not blamed on
    // what is left of it.
    const QByteArray longPath = "/dev/serial/by-id/" + QByteArray(1100, 'x');
    const QByteArray longAddress = "rfc2217://" + QByteArray(1020, 'h') + ":7001";
    QTest::newRow("a value longer than the reads take")
        << QByteArray("[Devices]\nCOM1=" + longPath + "\nCOM2=" + longAddress +
                      "\nCOM3=" + QByteArray(1023, 'y') + "\n")
        << QStringList{"2: [Devices] COM1=" + QString::fromLatin1(longPath.left(1023)) +
                           ": 1118 bytes, more than the 1023 a value may hold; taken as its first "
                           "1023 bytes",
                       "3: [Devices] COM2=" + QString::fromLatin1(longAddress.left(1023)) +
                           ": 1035 bytes, more than the 1023 a value may hold; taken as its first "
                           "1023 bytes"};
}

void TestSettingsCheck::contents()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    TempConfig config;
    config.writeIni(ini);
    QCOMPARE(found(), expected);
}

// A file given for the run that is not there, or not a file, is a mistake; the usual file not
// made yet is a first run.
void TestSettingsCheck::theFileItself()
{
    TempConfig config;
    QCOMPARE(found(), QStringList());

    const QDir dir(config.path());
    QVERIFY(QFile::link(dir.filePath("loop-b"), dir.filePath("loop-a")));
    QVERIFY(QFile::link(dir.filePath("loop-a"), dir.filePath("loop-b")));
    QVERIFY(dir.mkdir("folder"));
    const struct
    {
        const char* name;
        const char* problem;
    } cases[] = {
        {"missing.ini", "No such file or directory"},
        {"folder", "Is a directory"},
        {"loop-a", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SettingsFile::useFile(dir.filePath(c.name));
        const QList<SettingsMistake> mistakes = SettingsCheck::mistakes();
        QCOMPARE(mistakes.size(), 1);
        QCOMPARE(mistakes[0].text(), dir.filePath(c.name) + QStringLiteral(": ") + c.problem +
                                         QStringLiteral("; taken as an empty file"));
        // Nothing else reports these: start-up does not load a file that is not there.
        QVERIFY(!mistakes[0].saidByLoad);
    }
}

// A port given on the command line keeps its place: the file's other port, when it is on the
// same one, moves on by the clash rule, and that is said where the file puts it.
void TestSettingsCheck::portsGiveWayToTheRunsOwn_data()
{
    QTest::addColumn<QString>("device1");
    QTest::addColumn<QString>("device2");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("Port 1 off COM2")
        << QString() << "/dev/pts/9" << QByteArray("[Comport Setting]\nport1=2\nport2=3\n")
        << QStringList{"2: [Comport Setting] port1=2: Port 2 is on COM2 for this run (--port2); "
                       "taken as 3 (COM3)"};
    QTest::newRow("Port 2 off COM1, in hexadecimal")
        << "/dev/pts/9" << QString() << QByteArray("[Comport Setting]\nport1=4\nport2=0x1\n")
        << QStringList{"3: [Comport Setting] port2=0x1: Port 1 is on COM1 for this run "
                       "(--port1); taken as 2 (COM2)"};
    QTest::newRow("no clash") << QString() << "/dev/pts/9"
                              << QByteArray("[Comport Setting]\nport1=1\nport2=2\n")
                              << QStringList();
    QTest::newRow("the given port's own key")
        << "/dev/pts/9" << QString() << QByteArray("[Comport Setting]\nport1=3\n") << QStringList();
    QTest::newRow("both given") << "/dev/pts/8"
                                << "/dev/pts/9"
                                << QByteArray("[Comport Setting]\nport1=2\nport2=1\n")
                                << QStringList();
    // The key that is read is the first; a repeated one is said as that alone.
    QTest::newRow("the first key is the one")
        << QString() << "/dev/pts/9" << QByteArray("[Comport Setting]\nport1=4\nport1=2\n")
        << QStringList{"3: [Comport Setting] port1=2: the key again (first on line 2); ignored"};
}

void TestSettingsCheck::portsGiveWayToTheRunsOwn()
{
    QFETCH(QString, device1);
    QFETCH(QString, device2);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    TempConfig config;
    config.writeIni(ini);
    SettingsFile::useRunPorts({device1, -1, QString()}, {device2, -1, QString()});
    QCOMPARE(found(), expected);
    // A rate alone is no port given.
    SettingsFile::useRunPorts({QString(), 3, QString()}, {QString(), 1, QString()});
    QCOMPARE(found().filter(QStringLiteral("for this run")), QStringList());
}

QTEST_GUILESS_MAIN(TestSettingsCheck)
#include "tst_settingscheck.moc"

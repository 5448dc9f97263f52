#include "filesizelimit.h"
#include "formfixture.h"
#include "guard.h"
#include "portchannel.h"
#include "portselection.h"
#include "settingsfile.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTest>

namespace {

// Looks up by object name and yields null when none matches. clashRule uses the result without a
// check, so the names in its data rows must be those of real groups.
TRadioGroup* groupNamed(const TForm1& form, const QString& name)
{
    return form.findChild<TRadioGroup*>(name);
}

// Selects without running the click handlers, to set up a state to start from.
void preset(TRadioGroup* group, int index)
{
    // The block lasts until the function returns. Without it, setting both ports to 3 could set
    // off the clash rule, and a row meant to start from a clash would start from 3 and 4.
    const QSignalBlocker quiet(group);
    group->setItemIndex(index);
}

const QString restartOpens = QStringLiteral("Port 1, Comm %1 Opened");

} // namespace

class TestPortSetup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SettingsFile::useRunPorts({}, {}); }
    void clashRule_data();
    void clashRule();
    void loadingComparesWithTheOtherGroupAsItIsThen();
    void aPortGivenForTheRunKeepsItsPlace_data();
    void aPortGivenForTheRunKeepsItsPlace();
    void restartClosesThenOpensInOrder();
    void restartLoads_data();
    void restartLoads();
    void restartTakesTheRateOfItsIndex();
    void restartWithoutSettingsFileStopsEverything();
    void openErrorLeavesTheOtherPortOpen_data();
    void openErrorLeavesTheOtherPortOpen();
    void answerRulesFromTheSettingsFile();
    void startUpErrorIsShownAndTheWindowOpens();
    void startUpOpensTheSavedPortsAndAnswers();
    void saveWritesTheFourKeysInOrder();
    void saveKeepsWhatElseTheFileHolds();
    void saveRefusedStopsAtTheFailingKey();
    void tooltipsShowTheDevices();
};

void TestPortSetup::clashRule_data()
{
    // The columns must match the order and types of the values in each row and the names in
    // QFETCH. For a port group, index 0 means no port and 1 to 4 mean COM1 to COM4.
    QTest::addColumn<int>("port1");
    QTest::addColumn<int>("port2");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("expectedPort1");
    QTest::addColumn<int>("expectedPort2");

    QTest::newRow("Port 1 onto Port 2's port moves on") << 1 << 2 << "Port1" << 2 << 3 << 2;
    // A clash moves the port to the next number, and past COM4 the next is 0: Port 2 clicked onto
    // 4 while Port 1 holds 4 ends on none.
    QTest::newRow("Port 2 onto Port 1's COM4 wraps to none") << 4 << 2 << "Port2" << 4 << 4 << 0;
    QTest::newRow("Port 1 onto Port 2's COM4 wraps to none") << 1 << 4 << "Port1" << 4 << 0 << 4;
    QTest::newRow("both unconfigured is no clash") << 2 << 0 << "Port1" << 0 << 0 << 0;
    QTest::newRow("baud click, no clash") << 0 << 0 << "BaudGp1" << 2 << 0 << 0;
    // Only a click on Port 2 moves Port 2. Here the click is on a baud group, so of the two ports
    // on 3 it is Port 1 that goes to 4.
    QTest::newRow("baud click moves Port 1") << 3 << 3 << "BaudGp2" << 1 << 4 << 3;
    QTest::newRow("Port 2 click moves Port 2") << 3 << 3 << "Port2" << 3 << 3 << 4;
    QTest::newRow("no clash, no move") << 1 << 2 << "Port2" << 3 << 1 << 3;
}

void TestPortSetup::clashRule()
{
    QFETCH(int, port1);
    QFETCH(int, port2);
    QFETCH(QString, clicked);
    QFETCH(int, item);
    QFETCH(int, expectedPort1);
    QFETCH(int, expectedPort2);

    FormFixture f;
    TForm1& form = *f.form;
    preset(form.Port1, port1);
    preset(form.Port2, port2);
    TRadioGroup* group = groupNamed(form, clicked);
    // Needed for the row that has Port 2 on 3 and clicks 3 again.
    if (group->ItemIndex() == item)
        preset(group, -1); // so that the click is a change
    group->button(item)->click();

    QCOMPARE(form.Port1->ItemIndex(), expectedPort1);
    QCOMPARE(form.Port2->ItemIndex(), expectedPort2);
    // The index and the checked button are compared separately, so a move that changed only one of
    // them would show up.
    QVERIFY(form.Port1->button(expectedPort1)->isChecked());
    QVERIFY(form.Port2->button(expectedPort2)->isChecked());
    // Selecting never opens anything.
    QVERIFY(!form.VaComm1->Active() && !form.VaComm2->Active());
    QCOMPARE(f.messages(), QStringList());
}

void TestPortSetup::loadingComparesWithTheOtherGroupAsItIsThen()
{
    FormFixture f("port1=3\nport2=2\n");
    // The file itself has no clash. Port 1 is loaded first and its 3 meets the 3 still selected in
    // Port 2, so it moves to 4; Port 2 then takes its 2 from the file. Loading in the other order
    // would give 3 and 2.
    preset(f.form->Port2, 3);
    f.form->Button2->click();
    QCOMPARE(f.form->Port1->ItemIndex(), 4);
    QCOMPARE(f.form->Port2->ItemIndex(), 2);
    QCOMPARE(f.messages(), (QStringList{"Port 1, Comm 4 Opened", "Port 2, Comm 2 Opened"}));
    // ptys counts from 0 and the ports from 1, so COM4 is ptys[3].
    QCOMPARE(f.form->VaComm1->devicePath(), f.ptys[3].slavePath());
    QCOMPARE(f.form->VaComm2->devicePath(), f.ptys[1].slavePath());
}

// --port1 or --port2: the port given for this run opens on its device, and the file's other
// port, where it would take the given one's place, moves on by the clash rule.
void TestPortSetup::aPortGivenForTheRunKeepsItsPlace_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<QByteArray>("settings");
    // Port 2's selection before the Re-start; -1 for none yet.
    QTest::addColumn<int>("before");
    QTest::addColumn<QList<int>>("groups");
    // Which device each port opens: 0 the one given for the run, n the file's COMn.
    QTest::addColumn<QList<int>>("devices");

    QTest::newRow("Port 2 given: the file's Port 1 on COM2 moves on")
        << 2 << QByteArray("port1=2\nport2=4\n") << -1 << QList<int>{3, 2} << QList<int>{3, 0};
    QTest::newRow("Port 1 given: the file's Port 2 on COM1 moves on")
        << 1 << QByteArray("port1=3\nport2=1\n") << -1 << QList<int>{1, 2} << QList<int>{0, 2};
    QTest::newRow("no clash: the file's port stays")
        << 2 << QByteArray("port1=1\nport2=3\n") << -1 << QList<int>{1, 2} << QList<int>{1, 0};
    // Port 1 is set first: compared with Port 2's old COM1, it would have moved off its own.
    QTest::newRow("what Port 2 held before has no say")
        << 1 << QByteArray("port1=4\nport2=3\n") << 1 << QList<int>{1, 3} << QList<int>{0, 3};
}

void TestPortSetup::aPortGivenForTheRunKeepsItsPlace()
{
    QFETCH(int, given);
    QFETCH(QByteArray, settings);
    QFETCH(int, before);
    QFETCH(QList<int>, groups);
    QFETCH(QList<int>, devices);

    FormFixture f(settings);
    PtyPair run;
    SettingsFile::useRunPorts({given == 1 ? run.slavePath() : QString(), -1, QString()},
                              {given == 2 ? run.slavePath() : QString(), -1, QString()});
    preset(f.form->Port2, before);
    f.form->Button2->click();
    QCOMPARE((QList<int>{f.form->Port1->ItemIndex(), f.form->Port2->ItemIndex()}), groups);
    QCOMPARE(f.messages(), (QStringList{QStringLiteral("Port 1, Comm %1 Opened").arg(groups[0]),
                                        QStringLiteral("Port 2, Comm %1 Opened").arg(groups[1])}));
    const auto device = [&](int n) { return n == 0 ? run.slavePath() : f.ptys[n - 1].slavePath(); };
    QCOMPARE(f.form->VaComm1->devicePath(), device(devices[0]));
    QCOMPARE(f.form->VaComm2->devicePath(), device(devices[1]));
    QCOMPARE(f.errors.texts, QStringList());
    // The window's own clicks keep the rule as it is: the group clicked gives way.
    f.form->Port1->button(groups[1])->click();
    QCOMPARE(f.form->Port1->ItemIndex(), PortSelection::nextIndex(groups[1]));
    QCOMPARE(f.form->Port2->ItemIndex(), groups[1]);
}

void TestPortSetup::restartClosesThenOpensInOrder()
{
    FormFixture f("port1=1\nport2=2\n");
    f.form->FormCreate(f.form.get());
    // Two different counts, so that swapped labels or a countdown reset by the restart would be
    // noticed.
    f.form->channel1().setCountdown(42);
    f.form->channel2().setCountdown(7);
    const int before = f.messages().size();
    f.form->Button2->click();
    // Both ports close before either opens. The text is compared exactly, including Com1 in the
    // first line where the others have Comm.
    QCOMPARE(f.messages().mid(before),
             (QStringList{"Port 1, Com1 Closed", "Port 2, Comm 2 Closed", "Port 1, Comm 1 Opened",
                          "Port 2, Comm 2 Opened"}));
    // The labels show the counts the channels keep.
    QCOMPARE(f.form->Timer1label->text(), QStringLiteral("42"));
    QCOMPARE(f.form->Timer2label->text(), QStringLiteral("7"));
    QVERIFY(f.form->Timer1->Enabled() && f.form->Timer2->Enabled());
}

void TestPortSetup::restartLoads_data()
{
    QTest::addColumn<QByteArray>("settings");
    // The order is Port 1, Port 2, baud group 1, baud group 2.
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("rates");

    // Port 1 takes 2 first, then Port 2's 2 clashes and becomes 3. Baud indexes 1 and 2 give 2400
    // and 4800.
    QTest::newRow("both on 2: Port 2 moves on")
        << QByteArray("port1=2\nport2=2\nBaud rate 1=1\nBaud rate 2=2\n") << QList<int>{2, 3, 1, 2}
        << QStringList{"Port 1, Comm 2 Opened", "Port 2, Comm 3 Opened"} << QList<int>{2400, 4800};
    QTest::newRow("9 clamps to COM4, 7 to 9600")
        << QByteArray("port1=9\nport2=0\nBaud rate 1=7\n") << QList<int>{4, 0, 3, 0}
        << QStringList{"Port 1, Comm 4 Opened"} << QList<int>{9600, 1200};
    // Both 0x2 and $3 are read as hexadecimal, while a word such as two counts as 0, which leaves
    // Port 2 closed.
    QTest::newRow("hexadecimal and words")
        << QByteArray("port1=0x2\nport2=two\nBaud rate 1=$3\n") << QList<int>{2, 0, 3, 0}
        << QStringList{"Port 1, Comm 2 Opened"} << QList<int>{9600, 1200};
}

void TestPortSetup::restartLoads()
{
    QFETCH(QByteArray, settings);
    QFETCH(QList<int>, groups);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, rates);

    FormFixture f(settings);
    // Read before the restart to show that loading never writes back: in the first row Port 2
    // moves to 3 while the file still says 2.
    const QByteArray file = f.config.readIni();
    f.form->Restart();
    const TForm1& form = *f.form;
    QCOMPARE((QList<int>{form.Port1->ItemIndex(), form.Port2->ItemIndex(),
                         form.BaudGp1->ItemIndex(), form.BaudGp2->ItemIndex()}),
             groups);
    QCOMPARE(f.messages(), lines);
    QCOMPARE((QList<int>{form.VaComm1->Baudrate(), form.VaComm2->Baudrate()}), rates);
    QCOMPARE(form.Timer1->Enabled(), form.VaComm1->Active());
    QCOMPARE(form.Timer2->Enabled(), form.VaComm2->Active());
    QCOMPARE(f.config.readIni(), file);
    QCOMPARE(f.errors.texts, QStringList());
}

void TestPortSetup::restartTakesTheRateOfItsIndex()
{
    FormFixture f("port1=1\nBaud rate 1=1\n");
    f.form->Restart();
    QCOMPARE(f.form->VaComm1->Baudrate(), 2400);
    // A negative number selects nothing, which names no rate.
    f.writeSettings("port1=1\nBaud rate 1=-4\n");
    // The 2400 expected below is left over from the first restart, so the order of these three
    // restarts matters.
    f.form->Restart();
    QCOMPARE(f.form->BaudGp1->ItemIndex(), -1);
    QCOMPARE(f.form->VaComm1->Baudrate(), 2400);
    QVERIFY(f.form->VaComm1->Active());
    // Index 0 is a rate like any other: back to 1200.
    f.writeSettings("port1=1\nBaud rate 1=0\n");
    f.form->Restart();
    QCOMPARE(f.form->VaComm1->Baudrate(), 1200);
}

void TestPortSetup::restartWithoutSettingsFileStopsEverything()
{
    FormFixture f("port1=1\nport2=2\n");
    // Opens both ports first, so that the restart has something to stop.
    f.form->FormCreate(f.form.get());
    QVERIFY(QFile::remove(f.config.iniPath()));
    f.form->Restart();
    for (TRadioGroup* group : {f.form->Port1, f.form->Port2, f.form->BaudGp1, f.form->BaudGp2})
        QCOMPARE(group->ItemIndex(), 0);
    QVERIFY(!f.form->VaComm1->Active() && !f.form->VaComm2->Active());
    QVERIFY(!f.form->Timer1->Enabled() && !f.form->Timer2->Enabled());
    QVERIFY(!QFile::exists(f.config.iniPath()));
}

void TestPortSetup::openErrorLeavesTheOtherPortOpen_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("port1Open");

    QTest::newRow("Port 1 fails, Port 2 opens")
        << QByteArray("port1=1\nport2=2\n") << "Invalid port number (COM1)"
        << QStringList{"Port 2, Comm 2 Opened"} << false;
    QTest::newRow("Port 2 fails after Port 1 opened")
        << QByteArray("port1=2\nport2=1\n") << "Invalid port number (COM1)"
        << QStringList{"Port 1, Comm 2 Opened"} << true;
    // Only 0 means unconfigured. With -1 the port is still tried, and fails as COM-1.
    QTest::newRow("nothing selected counts as configured")
        << QByteArray("port1=-1\nport2=2\n") << "Invalid port number (COM-1)"
        << QStringList{"Port 2, Comm 2 Opened"} << false;
}

void TestPortSetup::openErrorLeavesTheOtherPortOpen()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, error);
    QFETCH(QStringList, lines);
    QFETCH(bool, port1Open);

    FormFixture f;
    f.writeSettings(settings, 1);
    // Where Port 1 fails, both timers start in the opposite state to the one expected, so each has
    // to be switched. Where Port 2 fails, they already start as expected and must end that way.
    f.form->Timer1->setEnabled(true);
    f.form->Timer2->setEnabled(false);
    guarded([&] { f.form->Button2Click(f.form->Button2); });
    QCOMPARE(f.errors.texts, QStringList{error});
    QCOMPARE(f.messages(), lines);
    QCOMPARE(f.form->VaComm1->Active(), port1Open);
    QCOMPARE(f.form->VaComm2->Active(), !port1Open);
    // Each countdown runs exactly when its port is open.
    QCOMPARE(f.form->Timer1->Enabled(), port1Open);
    QCOMPARE(f.form->Timer2->Enabled(), !port1Open);
}

void TestPortSetup::answerRulesFromTheSettingsFile()
{
    // Key names match in any case and with spaces around the equals sign, and 0x1 is read as 1.
    // The negative delay adds nothing to the rules line.
    FormFixture f("port1=1\nport2=2\n[Answer]\nNAK every 1=0x1\ndrop EVERY 2 = 1\nDelay 1=-5\n");
    f.form->FormCreate(f.form.get());
    QCOMPARE(f.messages(),
             (QStringList{"Port 1, Comm 1 Opened", "Port 1, Answer rules: NAK every 1",
                          "Port 2, Comm 2 Opened", "Port 2, Answer rules: Drop every 1"}));
    // Reading the NAK byte, 0x15, before writing to the second port keeps A ahead of B in the log.
    f.ptys[0].write("A\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x15"));
    f.ptys[1].write("B\r");
    QTRY_COMPARE(f.messages().mid(4), (QStringList{"A", "Port 1, Message answered with NAK", "B",
                                                   "Port 2, Message not answered"}));
    // Leaves time for a late reply, since a dropped message must send nothing at all.
    QCOMPARE(f.ptys[1].readFor(50), QByteArray());
    QVERIFY(!f.form->channel1().pollReset && !f.form->channel2().pollReset);
}

void TestPortSetup::startUpErrorIsShownAndTheWindowOpens()
{
    FormFixture f;
    f.writeSettings("port1=1\n", 1);
    guarded([&] { f.form->FormCreate(f.form.get()); });
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QCOMPARE(f.errors.texts, QStringList{"Invalid port number (COM1)"});
    // The selection stays on the port that failed to open.
    QCOMPARE(f.form->Port1->ItemIndex(), 1);
}

void TestPortSetup::startUpOpensTheSavedPortsAndAnswers()
{
    FormFixture f("port1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n");
    f.form->FormCreate(f.form.get());
    f.form->show();
    QVERIFY(f.form->VaComm1->Active() && f.form->VaComm2->Active());

    // The line feed after the carriage return must not produce a second message.
    f.ptys[0].write("HELLO\r\n");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    QTRY_COMPARE(f.messages().mid(2), (QStringList{"HELLO", "Port 1, Message acknowledged"}));
    QVERIFY(f.form->channel1().pollReset);
    // Calls the tick by hand instead of waiting for the timer.
    f.form->Timer1Timer(f.form->Timer1);
    QCOMPARE(f.form->Timer1label->text(), QStringLiteral("59"));
}

void TestPortSetup::saveWritesTheFourKeysInOrder()
{
    FormFixture f;
    f.form->FormCreate(f.form.get());
    f.form->Port1->setItemIndex(1);
    f.form->Port2->setItemIndex(2);
    f.form->BaudGp1->setItemIndex(3);
    f.form->Button4->click();
    // The second save must replace the values, not append another set of keys.
    f.form->Button4->click();
    QCOMPARE(f.config.readIni(),
             QByteArray("[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=0\n"));
    QCOMPARE(QDir(f.config.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"ferrin.ini"});
    // Saving applies nothing and logs nothing.
    QVERIFY(!f.form->VaComm1->Active());
    QCOMPARE(f.messages(), QStringList());
}

void TestPortSetup::saveKeepsWhatElseTheFileHolds()
{
    FormFixture f;
    // Existing keys keep their place, spelling and spacing, and only the value changes. The two
    // missing keys go after the last key of the section, before the comment that follows.
    f.config.writeIni(
        "; bench setup\n[Devices]\nCOM1=/dev/ttyUSB0\n\n[COMPORT setting]\nBAUD RATE 2=1\n"
        "Port1 = 4\n; keep\n[Event Log]\nFile=/tmp/x.log\n");
    preset(f.form->Port1, 2);
    preset(f.form->Port2, 0);
    preset(f.form->BaudGp1, 1);
    preset(f.form->BaudGp2, 3);
    f.form->Button4->click();
    QCOMPARE(f.config.readIni(),
             QByteArray(
                 "; bench setup\n[Devices]\nCOM1=/dev/ttyUSB0\n\n[COMPORT setting]\nBAUD RATE 2=3\n"
                 "Port1 = 2\nport2=0\nBaud rate 1=1\n; keep\n[Event Log]\nFile=/tmp/x.log\n"));
}

void TestPortSetup::saveRefusedStopsAtTheFailingKey()
{
    FormFixture f;
    preset(f.form->Port1, 1);
    preset(f.form->Port2, 2);
    preset(f.form->BaudGp1, 3);
    preset(f.form->BaudGp2, 0);
    // Room for the first key only: a full disk as far as the second write can tell, and one
    // that holds as root too.
    {
        // The header takes 18 bytes and port1=1 another 8, so the first write makes 26 and fits.
        // Adding port2=2 would make 34. The limit must end with this block, before the checks
        // below.
        const FileSizeLimit room(30);
        guarded([&] { f.form->Button4Click(f.form->Button4); });
    }

    QCOMPARE(f.errors.texts, QStringList{"Unable to write to ferrin.ini."});
    // Below the text: which file, and why.
    QCOMPARE(f.errors.details,
             QStringList{"File: " + f.config.iniPath() + "\nReason: File too large"});
    // Keys are written one at a time, so those before the failure stay in the file.
    QCOMPARE(f.config.readIni(), QByteArray("[Comport Setting]\nport1=1\n"));
    QCOMPARE(QDir(f.config.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"ferrin.ini"});
}

void TestPortSetup::tooltipsShowTheDevices()
{
    FormFixture f("port1=0\n");
    f.form->Restart();
    // Starts at 1 because button 0 stands for no port and has no device.
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(f.form->Port1->button(n)->toolTip(), f.ptys[n - 1].slavePath());
        QCOMPARE(f.form->Port2->button(n)->toolTip(), f.ptys[n - 1].slavePath());
    }
}

QTEST_MAIN(TestPortSetup)
#include "tst_portsetup.moc"

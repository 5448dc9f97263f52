/*
 * Runs a whole TForm1 window and judges it by what a user or a serial peer would observe: widget
 * state, lines in the window log, collected error texts, log files and the bytes on
 * pseudo-terminals. Each test builds its own FormFixture, so no form or port state passes from one
 * test to the next. A new form has its ports closed; FormCreate applies the settings and opens
 * them, so a test writes its settings first, calls FormCreate itself, and only then sends bytes or
 * presses buttons. Tests with several cases take their rows from the matching _data slot.
 */
#include "fifo.h"
#include "formfixture.h"
#include "portchannel.h"
#include "smalldisk.h"
#include "thhaled.h"
#include "tradiogroup.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

// Qt Test finds the private slots by name and runs them in the order declared. A slot ending in
// _data fills the table for the slot with the same stem, which then runs once per row; a mismatch
// in the stem would leave the test without its rows.
class TestTForm1 : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the name is set before any form is built.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("rovorav")); }
    void window();
    void controls_data();
    void controls();
    void groupItems();
    void tabOrder();
    void startWithoutSettingsFile();
    void closingWithPortsOpenLogsNothing();
    void eventLogFileFromSettings_data();
    void eventLogFileFromSettings();
    void settingsFileThatIsAPipe();
    void eventLogOnAPipe_data();
    void eventLogOnAPipe();
    void pathsThatAreNotAscii_data();
    void pathsThatAreNotAscii();
    void buttons_data();
    void buttons();
    void buttonsNeedAnOpenPort();
    void lampsSteadyWhilePortsOpen();
    void countdownShownWithoutQueuedRequests();
    void windowLogIsTrimmed();
    void unwritableLogFileCostsNoPortAndNoAck();
    void fillingLogFileCostsNoAck();
};

// Checks the form as its constructor leaves it: FormCreate is not called, so the ports are still
// closed while both timers already run.
void TestTForm1::window()
{
    FormFixture f;
    TForm1& form = *f.form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("QEL simulator Ver1.00"));
    QCOMPARE(form.pos(), QPoint(326, 102));
    QCOMPARE(form.size(), QSize(338, 453));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.Timer1->Enabled());
    QVERIFY(form.Timer2->Enabled());
    QCOMPARE(form.Timer1->Interval(), 1000);
    QCOMPARE(form.Timer2->Interval(), 1000);
    QVERIFY(!form.VaComm1->Active());
    QVERIFY(!form.VaComm2->Active());
    QCOMPARE(form.VaComm1->DeviceName(), QStringLiteral("COM%d"));
    QCOMPARE(form.VaComm2->FlowControl(), fcXonXoff);
    QVERIFY(form.Memo1->isReadOnly());
    QVERIFY(form.Memo1->IncDateTime());
    QCOMPARE(form.Memo1->MaxLines(), 100);
    QCOMPARE(form.Memo1->CheckTimeout(), 200);
    QVERIFY(form.Memo1->FileAppend());
    QCOMPARE(form.Memo1->lineCount(), 0);
}

// One row per control. The rectangles are relative to the form, and the captions are compared
// exactly, including the trailing blanks in the two port titles.
void TestTForm1::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(16, 16, 73, 13) << "Event Window:";
    QTest::newRow("Memo1") << "Memo1"
                           << "TplogMemo" << QRect(16, 32, 305, 185) << "";
    QTest::newRow("Label2") << "Label2"
                            << "QLabel" << QRect(16, 224, 80, 13) << "Time to next poll:";
    QTest::newRow("Timer1label") << "Timer1label"
                                 << "QLabel" << QRect(107, 224, 12, 13) << "60";
    QTest::newRow("Label4") << "Label4"
                            << "QLabel" << QRect(216, 224, 80, 13) << "Time to next poll:";
    QTest::newRow("Timer2label") << "Timer2label"
                                 << "QLabel" << QRect(308, 224, 12, 13) << "60";
    QTest::newRow("Port1") << "Port1"
                           << "TRadioGroup" << QRect(16, 240, 105, 100) << "Port 1          ";
    QTest::newRow("Port2") << "Port2"
                           << "TRadioGroup" << QRect(216, 240, 105, 100) << "Port 2          ";
    QTest::newRow("BaudGp1") << "BaudGp1"
                             << "TRadioGroup" << QRect(16, 348, 105, 85) << "Port 1 Baud rate";
    QTest::newRow("BaudGp2") << "BaudGp2"
                             << "TRadioGroup" << QRect(216, 348, 105, 85) << "Port 2 Baud rate";
    QTest::newRow("Button2") << "Button2"
                             << "QPushButton" << QRect(136, 248, 65, 25) << "Re-start";
    QTest::newRow("Button5") << "Button5"
                             << "QPushButton" << QRect(136, 288, 65, 25) << "Shutdown";
    QTest::newRow("Button4") << "Button4"
                             << "QPushButton" << QRect(136, 328, 65, 25) << "Save setup";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton" << QRect(136, 368, 65, 25) << "Send Ack";
    QTest::newRow("Button3") << "Button3"
                             << "QPushButton" << QRect(136, 408, 65, 25) << "Send Poll";
    QTest::newRow("hhALed1") << "hhALed1"
                             << "ThhALed" << QRect(64, 248, 16, 16) << "";
    QTest::newRow("hhALed2") << "hhALed2"
                             << "ThhALed" << QRect(264, 248, 16, 16) << "";
}

void TestTForm1::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    FormFixture f;
    // The lookup goes by object name, so a renamed control gives null here and the test stops
    // before using it.
    QWidget* widget = f.form->findChild<QWidget*>(name);
    QVERIFY(widget);
    // Being a direct child of the form is what makes pos() comparable with the rectangle in the
    // table.
    QCOMPARE(widget->parentWidget(), f.form.get());
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    // A label grows to its text where our font runs wider than the one the layout was
    // drawn with; nothing else changes size.
    if (qobject_cast<QLabel*>(widget))
        QCOMPARE(widget->width(), std::max(geometry.width(), widget->sizeHint().width()));
    else
        QCOMPARE(widget->width(), geometry.width());

    // The caption has a different getter in each widget class. The group box branch also serves
    // the TRadioGroup rows; the log and the lamps match no branch and leave this unset.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        shown = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        shown = group->title();
    // The blanks that pad a title count in this comparison but are trimmed off for the width check
    // that follows.
    QCOMPARE(shown, text);
    // Every caption fits the room the layout gives it, in the font we draw with.
    QVERIFY2(widget->fontMetrics().horizontalAdvance(shown.trimmed()) <= widget->width(),
             qPrintable(widget->font().family()));
}

void TestTForm1::groupItems()
{
    FormFixture f;
    const QStringList ports = {"Not Configured", "Use Comm 1", "Use Comm 2", "Use Comm 3",
                               "Use Comm 4"};
    const QStringList rates = {"1200", "2400", "4800", "9600"};
    QCOMPARE(f.form->Port1->Items(), ports);
    QCOMPARE(f.form->Port2->Items(), ports);
    QCOMPARE(f.form->BaudGp1->Items(), rates);
    QCOMPARE(f.form->BaudGp2->Items(), rates);
    for (TRadioGroup* group : {f.form->Port1, f.form->Port2, f.form->BaudGp1, f.form->BaudGp2}) {
        // Before FormCreate no option is chosen, which is different from index 0, the "Not
        // Configured" item.
        QCOMPARE(group->ItemIndex(), -1);
        for (int i = 0; i < group->Items().size(); ++i) {
            QRadioButton* button = group->button(i);
            QVERIFY(!button->isChecked());
            // The item's text fits its row inside the group.
            QVERIFY(button->geometry().right() < group->width());
            // QRect::bottom() is the last row inside the rectangle, top + height - 1, so the
            // strict comparison is exact: in a group 100 high the lowest row a button may reach is
            // 99. The same holds for right() and the width.
            QVERIFY(button->geometry().bottom() < group->height());
            QVERIFY(button->sizeHint().width() <= button->width());
        }
    }
    // Item 0 is "Not Configured", so the items run one ahead of the device numbers: item 3, "Use
    // Comm 3", stands for ttyS2.
    QCOMPARE(f.form->Port1->button(3)->toolTip(), QStringLiteral("/dev/ttyS2"));
}

void TestTForm1::tabOrder()
{
    FormFixture f;
    TForm1& form = *f.form;
    // The order of this list is the expected tab order, as the final comparison is element by
    // element.
    const QList<QWidget*> expected = {form.Memo1,   form.Button1, form.Button2, form.Button3,
                                      form.Button4, form.Port1,   form.Port2,   form.BaudGp1,
                                      form.BaudGp2, form.Button5};
    // Walk the focus chain from the log and note each control the first time it or one of
    // its option buttons comes up.
    QList<QWidget*> seen;
    QWidget* w = form.Memo1;
    // The focus chain is a ring, so a control missing from it would keep the walk going forever;
    // 100 steps is the bound. The walk ends early once every expected control has been seen.
    for (int steps = 0; steps < 100 && seen.size() < expected.size(); ++steps) {
        for (QWidget* control : expected) {
            // A radio group is reached through its option buttons as well as by itself, so a
            // descendant counts for its group. The contains() test keeps the first sighting only,
            // which is what fixes the order.
            if ((w == control || control->isAncestorOf(w)) && !seen.contains(control))
                seen.append(control);
        }
        w = w->nextInFocusChain();
    }
    QCOMPARE(seen, expected);
}

void TestTForm1::startWithoutSettingsFile()
{
    FormFixture f;
    f.form->FormCreate(f.form.get());
    // Without settings each group falls back to its first item: no port configured, and 1200 baud.
    for (TRadioGroup* group : {f.form->Port1, f.form->Port2, f.form->BaudGp1, f.form->BaudGp2})
        QCOMPARE(group->ItemIndex(), 0);
    QVERIFY(!f.form->VaComm1->Active());
    QVERIFY(!f.form->VaComm2->Active());
    QVERIFY(f.form->Timer1->Enabled());
    QVERIFY(f.form->Timer2->Enabled());
    QCOMPARE(f.form->Timer1label->text(), QStringLiteral("60"));
    // A first start is not an error: nothing is logged and no message is shown.
    QCOMPARE(f.messages(), QStringList());
    QCOMPARE(f.errors.texts, QStringList());
    // Starting up must not create the settings file either.
    QVERIFY(!QFile::exists(f.config.iniPath()));
}

void TestTForm1::closingWithPortsOpenLogsNothing()
{
    FormFixture f("port1=1\nport2=2\n");
    f.form->FormCreate(f.form.get());
    QVERIFY(f.form->VaComm1->Active() && f.form->VaComm2->Active());
    // Opening the ports has already logged lines, so the test compares against this snapshot and
    // not against an empty log.
    const QStringList before = f.messages();
    f.form->show();
    QVERIFY(f.form->close());
    QCOMPARE(f.messages(), before);
    // Destroying the window closes the ports quietly; the peers see them go.
    QSignalSpy closed(f.form->VaComm1, &TVaComm::OnClose);
    // The spy keeps its own record of emissions, so it can still be read after the form and its
    // port are destroyed.
    f.form.reset();
    QCOMPARE(closed.count(), 0);
}

// The first row gives a relative name, which has to resolve against the config directory; the
// second gives an absolute path whose directory does not exist.
void TestTForm1::eventLogFileFromSettings_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("a file in the config directory") << "events.log" << QStringList();
    QTest::newRow("a directory that is not there")
        << "/nonexistent/events.log"
        << QStringList{
               "Cannot open event log file /nonexistent/events.log: No such file or directory."};
}

void TestTForm1::eventLogFileFromSettings()
{
    QFETCH(QString, file);
    QFETCH(QStringList, errors);
    FormFixture f;
    f.writeSettings("port1=1\n[Event Log]\nFile=" + file.toLocal8Bit() + "\n");
    // Stands for the log of an earlier run. It must be closed before FormCreate so that its bytes
    // are on disk when the form opens the same file.
    QFile previous(f.config.path() + "/events.log");
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("earlier run\n");
    previous.close();

    f.form->FormCreate(f.form.get());
    // A log file that cannot be opened does not keep the link from starting.
    QVERIFY(f.form->VaComm1->Active());
    QCOMPARE(f.errors.texts, errors);
    QFile log(f.config.path() + "/events.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    // In the good case the new line follows the old content, so the file is appended to and not
    // truncated. In the bad case the file in the config directory stays as it was: there is no
    // falling back to a default log.
    const QByteArray expected =
        errors.isEmpty() ? "earlier run\nPort 1, Comm 1 Opened\n" : "earlier run\n";
    QCOMPARE(log.readAll(), expected);
}

// Start-up and Save setup must not wait for a writer on the pipe.
void TestTForm1::settingsFileThatIsAPipe()
{
    FormFixture f;
    // The fixture's own form is dropped so that a new one goes through both its constructor and
    // FormCreate with the pipe already in place of the settings file.
    f.form.reset();
    Fifo fifo(f.config.iniPath(), Fifo::Awaited::Writer);
    QVERIFY(fifo.isValid());
    f.form = std::make_unique<TForm1>();
    f.form->FormCreate(f.form.get());
    f.form->show();

    for (TRadioGroup* group : {f.form->Port1, f.form->Port2, f.form->BaudGp1, f.form->BaudGp2})
        QCOMPARE(group->ItemIndex(), 0);
    // The device names are the built-in ones, as for a missing file.
    QCOMPARE(f.form->Port1->button(1)->toolTip(), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(f.errors.texts, QStringList());
    f.form->Button4->click();
    QCOMPARE(f.errors.texts, QStringList{"Unable to write to ferrin.ini."});
    // The failed save must leave the pipe itself in place and not put a regular file there.
    QVERIFY(fifo.isPipe());
    QVERIFY(!fifo.rescued());
}

void TestTForm1::eventLogOnAPipe_data()
{
    QTest::addColumn<bool>("reader");
    QTest::newRow("nobody reads") << false;
    QTest::newRow("a reader") << true;
}

// A pipe nobody reads is one error and the link starts without it; a pipe with a reader
// gets every line.
void TestTForm1::eventLogOnAPipe()
{
    QFETCH(bool, reader);
    FormFixture f;
    const QString path = f.config.path() + QStringLiteral("/events.pipe");
    Fifo fifo(path, Fifo::Awaited::Reader);
    QVERIFY(fifo.isValid());
    // A blocking open for reading would wait for a writer, and the writer is the form, which
    // starts later in this same thread. O_NONBLOCK makes the open return at once. Without a reader
    // the descriptor stays -1.
    const int readEnd = reader ? ::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK) : -1;
    QCOMPARE(readEnd >= 0, reader);
    f.writeSettings("port1=1\n[Event Log]\nFile=" + QFile::encodeName(path) + "\n");

    f.form->FormCreate(f.form.get());
    QVERIFY(!fifo.rescued());
    QVERIFY(f.form->VaComm1->Active());
    QVERIFY(f.messages().contains("Port 1, Comm 1 Opened"));
    if (!reader) {
        // This is the system's text for ENXIO, the result of a non-blocking open for writing on a
        // pipe that has no reader.
        QCOMPARE(f.errors.texts, QStringList{"Cannot open event log file " + path +
                                             ": No such device or address."});
        return;
    }
    QCOMPARE(f.errors.texts, QStringList());
    char buffer[64] = {};
    const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    ::close(readEnd);
    // read() gives -1 if the pipe is still empty. Raising that to 0 makes an empty array, so the
    // comparison fails showing what is missing. The expected line is 22 bytes and fits the buffer.
    QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(got, 0))), QByteArray("Port 1, Comm 1 Opened\n"));
}

void TestTForm1::pathsThatAreNotAscii_data()
{
    QTest::addColumn<bool>("logDirExists");
    QTest::newRow("log file") << true;
    QTest::newRow("log file in a missing directory") << false;
}

// A home directory with an accented name: the file holds the path in UTF-8, and the device
// and the log file are found under exactly those bytes.
void TestTForm1::pathsThatAreNotAscii()
{
    QFETCH(bool, logDirExists);
    FormFixture f;
    const QString dir = f.config.path() + QStringLiteral("/Gr\u00FC\u00DFe \u00E9t\u00E9");
    QVERIFY(QDir().mkdir(dir));
    const QString device = dir + QStringLiteral("/com1");
    // The device is a link with an accented path that leads to the first pseudo-terminal, so
    // opening it works only if the path survives the settings file byte for byte.
    QVERIFY(QFile::link(f.ptys[0].slavePath(), device));
    const QString logDir = logDirExists ? dir : dir + QStringLiteral("/fehlt \u00DF");
    const QString log = logDir + QStringLiteral("/journal \u00FC.log");
    // This test supplies its own device list, so it writes the whole file, section header
    // included. encodeName gives the bytes the file system uses for the log path.
    f.config.writeIni(TempConfig::devices({device}) +
                      "[Comport Setting]\nport1=1\n[Event Log]\nFile=" + QFile::encodeName(log) +
                      "\n");

    f.form->FormCreate(f.form.get());
    QVERIFY(f.form->VaComm1->Active());
    QCOMPARE(f.form->Port1->button(1)->toolTip(), device);
    // Both port groups take their device names from the one list.
    QCOMPARE(f.form->Port2->button(1)->toolTip(), device);
    // A carriage return ends a message, and the form answers with the single byte 0x06, its Ack.
    // This proves that the linked device carries data both ways, even when the log file could not
    // be opened.
    f.ptys[0].write("S\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    if (!logDirExists) {
        QCOMPARE(f.errors.texts,
                 QStringList{"Cannot open event log file " + log + ": No such file or directory."});
        return;
    }
    QCOMPARE(f.errors.texts, QStringList());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("Port 1, Comm 1 Opened\n"));
    // The exact listing shows that no second file with a differently encoded name was created.
    // QDir::System is needed because the link leads to a device, which QDir::Files alone leaves
    // out.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name),
             (QStringList{"com1", "journal \u00FC.log"}));
}

// Each row gives the settings, the button to press, the bytes expected at each peer, and the new
// log lines. A setting of 0 leaves a port unconfigured; 1 and 2 choose Comm 1 and Comm 2, whose
// peers are the first and second pseudo-terminal.
void TestTForm1::buttons_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("wire1");
    QTest::addColumn<QByteArray>("wire2");
    QTest::addColumn<QStringList>("lines");
    // Port 1's peer has sent XOFF: nothing can go out there.
    QTest::addColumn<bool>("held");

    QTest::newRow("Send Ack, both open")
        << QByteArray("port1=1\nport2=2\n") << "Button1" << QByteArray("\x06") << QByteArray("\x06")
        << QStringList{"Port 1, Ack sent", "Port 2, Ack sent"} << false;
    QTest::newRow("Send Ack, port 2 only")
        << QByteArray("port1=0\nport2=2\n") << "Button1" << QByteArray() << QByteArray("\x06")
        << QStringList{"Port 2, Ack sent"} << false;
    // A held port logs that its Ack is waiting and sends nothing, while the other port's Ack goes
    // out unhindered.
    QTest::newRow("Send Ack, port 1 held")
        << QByteArray("port1=1\nport2=2\n") << "Button1" << QByteArray() << QByteArray("\x06")
        << QStringList{"Port 1, Ack waiting for the peer's XON", "Port 2, Ack sent"} << true;
    // A poll goes to port 1 alone, so the second peer expects nothing even though its port is
    // open.
    QTest::newRow("Send Poll") << QByteArray("port1=1\nport2=2\n") << "Button3" << QByteArray("S")
                               << QByteArray() << QStringList{"Port 1, Poll sent"} << false;
    QTest::newRow("Send Poll, port 1 held")
        << QByteArray("port1=1\nport2=2\n") << "Button3" << QByteArray() << QByteArray()
        << QStringList{"Port 1, Poll waiting for the peer's XON"} << true;
    QTest::newRow("Shutdown") << QByteArray("port1=1\nport2=2\n") << "Button5" << QByteArray()
                              << QByteArray()
                              << QStringList{"Port 1, Com1 Closed", "Port 2, Comm 2 Closed"}
                              << false;
}

void TestTForm1::buttons()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, button);
    QFETCH(QByteArray, wire1);
    QFETCH(QByteArray, wire2);
    QFETCH(QStringList, lines);
    QFETCH(bool, held);

    FormFixture f(settings);
    f.form->FormCreate(f.form.get());
    if (held) {
        // The byte after the XOFF arriving proves the XOFF has been taken in.
        f.ptys[0].write("\x13Z");
        // Without this wait the click could come before the XOFF was read, and the byte would go
        // out. The literal is two bytes, since Z is no hex digit and ends the escape. Only the Z
        // lands in the message buffer; the XOFF is consumed as flow control.
        QTRY_COMPARE(f.form->channel1().messageBuffer, QByteArray("Z"));
    }
    const int before = f.messages().size();
    f.form->show();
    QTest::mouseClick(f.form->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(f.messages().mid(before), lines);
    // Reading for a set time, rather than for a byte count, lets an empty expectation catch bytes
    // that should not have been sent.
    QCOMPARE(f.ptys[0].readFor(50), wire1);
    QCOMPARE(f.ptys[1].readFor(10), wire2);
    QCOMPARE(f.errors.texts, QStringList());
    if (button == "Button5") {
        QVERIFY(!f.form->VaComm1->Active() && !f.form->VaComm2->Active());
        // Shutdown also stops both countdowns, not just the ports.
        QVERIFY(!f.form->Timer1->Enabled() && !f.form->Timer2->Enabled());
    }
}

void TestTForm1::buttonsNeedAnOpenPort()
{
    FormFixture f("port1=0\nport2=2\n");
    TForm1& form = *f.form;
    // No port is open before FormCreate, so Send Ack, Send Poll and Shutdown are disabled;
    // Re-start and Save setup need no port.
    QVERIFY(!form.Button1->isEnabled());
    QVERIFY(!form.Button3->isEnabled());
    QVERIFY(!form.Button5->isEnabled());
    QVERIFY(form.Button2->isEnabled());
    QVERIFY(form.Button4->isEnabled());
    form.FormCreate(&form);
    QVERIFY(form.Button1->isEnabled());
    // Only port 2 is open now. That is enough for an Ack, but a poll needs port 1.
    QVERIFY(!form.Button3->isEnabled());
    QVERIFY(form.Button5->isEnabled());
    QVERIFY(!form.hhALed1->Value());
    QVERIFY(form.hhALed2->Value());
    // The port is closed directly and not through Shutdown, so the button and the lamp have to
    // follow the port's own state.
    form.VaComm2->Close();
    QVERIFY(!form.Button1->isEnabled());
    QVERIFY(!form.hhALed2->Value());
}

void TestTForm1::lampsSteadyWhilePortsOpen()
{
    FormFixture f("port1=1\nport2=2\n");
    f.form->FormCreate(f.form.get());
    for (ThhALed* lamp : {f.form->hhALed1, f.form->hhALed2}) {
        QVERIFY(lamp->Value());
        // A lit lamp must not blink or have a blink timer, which would keep waking the event loop
        // for as long as the port is open.
        QVERIFY(!lamp->Blink());
        QVERIFY(!lamp->blinkTimer());
    }
}

// Counts the events of the kinds it was given that reach the objects it watches.
struct EventCounter : QObject
{
    explicit EventCounter(QSet<QEvent::Type> types) : types(std::move(types)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Adds 1 for a wanted type and 0 for any other. Returning false afterwards lets the event
        // go on to its receiver, so watching changes nothing.
        count += types.contains(event->type());
        return false;
    }
    QSet<QEvent::Type> types;
    int count = 0;
};

// A tick is painted as it happens, and asks the event loop for nothing: a queued request
// costs the loop several calls into Wine's server, each second for each port.
void TestTForm1::countdownShownWithoutQueuedRequests()
{
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    // Showing the window leaves requests of its own in the queue. They are delivered here so that
    // the counts below come from the ticks alone.
    QCoreApplication::sendPostedEvents();
    EventCounter painted({QEvent::Paint});
    f.form->Timer1label->installEventFilter(&painted);
    f.form->Timer2label->installEventFilter(&painted);

    // The handlers are called directly, so the test does not wait a second for the timers.
    f.form->Timer1Timer(f.form->Timer1);
    f.form->Timer2Timer(f.form->Timer2);
    // The event loop has not run since the ticks, so two paints at this point mean that each label
    // was painted inside its handler.
    QCOMPARE(painted.count, 2);
    EventCounter queued({QEvent::UpdateRequest, QEvent::LayoutRequest});
    // Posted requests stay queued until they are sent, so a filter installed after the ticks still
    // sees them. It sits on the form because update requests go to the top-level window.
    f.form->installEventFilter(&queued);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(queued.count, 0);
    QCOMPARE(f.form->Timer1label->text(), QStringLiteral("59"));
    QCOMPARE(f.form->Timer2label->text(), QStringLiteral("59"));
}

void TestTForm1::windowLogIsTrimmed()
{
    FormFixture f;
    TplogMemo* memo = f.form->Memo1;
    // With a limit of 100 this adds 150 lines. The check after it retries while events run, so
    // trimming may happen later than AddLine.
    for (int i = 0; i < memo->MaxLines() + 50; ++i)
        memo->AddLine("line " + QByteArray::number(i));
    QTRY_COMPARE(memo->lineCount(), memo->MaxLines());
}

void TestTForm1::unwritableLogFileCostsNoPortAndNoAck()
{
    // Every write to /dev/full fails with "no space left", although opening it succeeds. That
    // gives a log file that opens well and fails on its first line.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("needs a writable /dev/full");
    FormFixture f("port1=1\nport2=2\n[Event Log]\nFile=/dev/full\n");
    f.form->FormCreate(f.form.get());
    QVERIFY(f.form->VaComm1->Active());
    QVERIFY(f.form->VaComm2->Active());
    // Both ports log an opening line, yet there is one error: after the first failed write the
    // file is given up until Re-start.
    QCOMPARE(f.errors.texts,
             QStringList{"Write error on event log file /dev/full: No space left "
                         "on device. No more lines go to the file until Re-start."});
    f.ptys[0].write("HI\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    // The window log still gets every line, including those the file refused.
    QTRY_COMPARE(f.messages(), (QStringList{"Port 1, Comm 1 Opened", "Port 2, Comm 2 Opened", "HI",
                                            "Port 1, Message acknowledged"}));
}

void TestTForm1::fillingLogFileCostsNoAck()
{
    // Declared before the fixture and so destroyed after it: the form ends this test with its log
    // file still open on this disk.
    SmallDisk disk;
    FormFixture f;
    f.writeSettings("port1=1\n[Event Log]\nFile=" + disk.filePath("event.log").toLocal8Bit() +
                    "\n");
    f.form->FormCreate(f.form.get());
    const int before = f.messages().size();
    // The second message does not fit on the disk.
    const QByteArray first(10 * 1024, 'A');
    const QByteArray second(10 * 1024, 'B');
    f.ptys[0].write(first + "\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    f.ptys[0].write(second + "\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    f.ptys[0].write("C\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));

    const QString ack1 = QStringLiteral("Port 1, Message acknowledged");
    // Three messages give two lines each, the text and its acknowledgement, hence 6.
    QTRY_COMPARE(f.messages().size(), before + 6);
    QCOMPARE(f.messages().mid(before),
             (QStringList{QString::fromLatin1(first), ack1, QString::fromLatin1(second), ack1,
                          QStringLiteral("C"), ack1}));
    QVERIFY(f.form->channel1().messageBuffer.isEmpty());
    // The third message comes after the file was given up, so it adds no further error.
    QCOMPARE(f.errors.texts.size(), 1);
    QVERIFY(!f.form->Memo1->logFileOpen());

    // Room again (the file was moved away): Re-start picks the log file up again.
    const QString path = disk.filePath("event.log");
    // The log file is closed by now, as just checked, so removing it really frees its space; an
    // open file would keep its blocks.
    QVERIFY(QFile::remove(path));
    f.form->Button2Click(f.form->Button2);
    QVERIFY(f.form->Memo1->logFileOpen());
    f.ptys[0].write("D\r");
    QCOMPARE(f.ptys[0].read(1), QByteArray("\x06"));
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The fresh file has to hold the port opening again and then the new message, in that order.
    // It is read without waiting, so the lines must be written by the time the peer has its Ack.
    QVERIFY2(log.readAll().endsWith("Port 1, Comm 1 Opened\nD\nPort 1, Message acknowledged\n"),
             "no lines after Re-start");
    QCOMPARE(f.errors.texts.size(), 1);
}

// Supplies a main() with a QApplication, which widgets need. The moc output is included below it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTForm1)
#include "tst_tform1.moc"

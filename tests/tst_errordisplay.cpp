#include "errorboxes.h"
#include "errorrecorder.h"
#include "guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <stdexcept>

// Lets ErrorDetail be the type of a data column and be fetched by QFETCH.
Q_DECLARE_METATYPE(ErrorDetail)

namespace {

// The program's boxes, put up even offscreen, where the test plays the operator.
ErrorDisplay::Output boxesOnScreen()
{
    // The first two callbacks do nothing, so no line is written unless a test replaces them; only
    // the opening and closing of a box reach ErrorBoxes.
    return {[](const QString&) {}, [](const ErrorBox&) {},
            [](const ErrorBox& box) { ErrorBoxes::open(box); },
            [](const ErrorBox&) { ErrorBoxes::close(); }};
}

} // namespace

class TestErrorDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("rovorav")); }
    void fullStopRule_data();
    void fullStopRule();
    void guardShowsWhatAHandlerRaises_data();
    void guardShowsWhatAHandlerRaises();
    void errorsRaisedWhileABoxIsOpenWaitTheirTurn();
    void boundHandlerGetsTheSignalArguments();
    void noBoxBeforeStartUpHasFinished();
    void lineAndBoxNameTheDeviceAndTheCause_data();
    void lineAndBoxNameTheDeviceAndTheCause();
    void aLineOnStandardErrorStaysOneLine_data();
    void aLineOnStandardErrorStaysOneLine();
    void theBoxIsAStopBoxWithOneButton();
    void theBoxDoesNotWaitForItsOk();
    void boxesAboutADeviceThatIsBackAreWithdrawn();
    void aNoticeIsALineAndNoError();
    void noBoxWithoutAScreen();
};

// The rows fit one comparison of the last character with the full stop, 0x2E: ')' is 0x29 and '!'
// is 0x21, so nothing is added, while letters and digits lie above it and get one.
void TestErrorDisplay::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Can't open device COM3"
                            << "Can't open device COM3.";
    QTest::newRow("digit") << "Invalid port number 5"
                           << "Invalid port number 5.";
    QTest::newRow("closing bracket") << "Invalid port number (COM5)"
                                     << "Invalid port number (COM5)";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    // '/' is 0x2F, one above the full stop, so it gets one although it is punctuation.
    QTest::newRow("slash is above the full stop") << "a/b/"
                                                  << "a/b/.";
    // There is no last character to look at, and the text stays empty.
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorDisplay::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    ErrorRecorder errors;
    // The texts are compared as soon as guarded() returns, with no turn of the event loop in
    // between.
    guarded([&] { throw PlatformError(message); });
    QCOMPARE(errors.texts, QStringList{shown});
    QCOMPARE(errors.titles, QStringList{"rovorav"});
}

void TestErrorDisplay::guardShowsWhatAHandlerRaises_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("platform error") << 0 << QStringList{"Write error (5), Input/output error."};
    QTest::newRow("standard exception") << 1 << QStringList{"bad thing."};
    QTest::newRow("anything else") << 2 << QStringList{"Unexpected error."};
}

void TestErrorDisplay::guardShowsWhatAHandlerRaises()
{
    QFETCH(int, kind);
    QFETCH(QStringList, shown);
    ErrorRecorder errors;
    guarded([&] {
        // No case needs a break, as each leaves by throwing.
        switch (kind) {
        case 0:
            throw PlatformError(QStringLiteral("Write error (5), Input/output error"));
        case 1:
            throw std::runtime_error("bad thing");
        default:
            // An int is no std::exception and carries no text, so only a catch-all can take it and
            // a fixed sentence stands in.
            throw 42;
        }
    });
    QCOMPARE(errors.texts, shown);
}

void TestErrorDisplay::errorsRaisedWhileABoxIsOpenWaitTheirTurn()
{
    ErrorRecorder errors;
    // Keeps the first box up until closeBox(), so that later errors have something to wait behind.
    errors.hold = true;
    bool inHandler = false;
    // Fails the test if a box comes up while the throwing handler is still running: the flag is
    // set just before the throw and cleared once guarded() has returned.
    errors.onShow = [&](const ErrorBox&) { QVERIFY(!inHandler); };
    guarded([&] {
        inHandler = true;
        throw PlatformError(QStringLiteral("first"));
    });
    inHandler = false;
    // Not from inside the handler: the box waits for the event loop.
    QCOMPARE(errors.shown.size(), 0);
    QTRY_COMPARE(errors.shown.size(), 1);

    // While the first box is open, other handlers fail: the same error again and two new
    // ones, one of them twice.
    for (const char* message : {"first", "second", "third", "second"})
        guarded([&] { throw PlatformError(QString::fromLatin1(message)); });
    // Gives the event loop time to put up a second box by mistake before the count is checked.
    QTest::qWait(20);
    QCOMPARE(errors.shown.size(), 1);
    // Five raises make three texts: the repeated "first" matches the box on screen, the repeated
    // "second" one that is still waiting.
    QCOMPARE(errors.texts, (QStringList{"first.", "second.", "third."}));
    // Each error is written out once, repeats included.
    QCOMPARE(errors.lines, (QStringList{"ferrin: first.", "ferrin: first.", "ferrin: second.",
                                        "ferrin: third.", "ferrin: second."}));

    errors.closeBox();
    QTRY_COMPARE(errors.shown.size(), 2);
    QCOMPARE(errors.shown.last().text, QStringLiteral("second."));
    errors.closeBox();
    QTRY_COMPARE(errors.shown.size(), 3);
    QCOMPARE(errors.shown.last().text, QStringLiteral("third."));
    errors.closeBox();
    // The queue is empty now, so closing the third box must bring up no fourth.
    QTest::qWait(20);
    QCOMPARE(errors.shown.size(), 3);
}

void TestErrorDisplay::noBoxBeforeStartUpHasFinished()
{
    // With false the display has not started showing: the line goes out at once, but the box is
    // kept back.
    ErrorRecorder errors(false);
    guarded([] { throw PlatformError(QStringLiteral("Cannot open event log file x")); });
    QTest::qWait(20);
    QCOMPARE(errors.shown.size(), 0);
    QCOMPARE(errors.lines, QStringList{"ferrin: Cannot open event log file x."});
    // The box held since before this call must now appear, not be lost.
    ErrorDisplay::instance().startShowing();
    QTRY_COMPARE(errors.shown.size(), 1);
}

void TestErrorDisplay::lineAndBoxNameTheDeviceAndTheCause_data()
{
    QTest::addColumn<ErrorDetail>("detail");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("below");
    QTest::newRow("path, reason and hint")
        << ErrorDetail{"/dev/ttyUSB0", "Permission denied", "Join the dialout group."}
        << "ferrin: Can't open device COM1. (/dev/ttyUSB0: Permission denied)"
        << "Device: /dev/ttyUSB0\nReason: Permission denied\nJoin the dialout group.";
    QTest::newRow("path only") << ErrorDetail{"/dev/ttyS0", "", ""}
                               << "ferrin: Can't open device COM1. (/dev/ttyS0)"
                               << "Device: /dev/ttyS0";
    QTest::newRow("reason only") << ErrorDetail{"", "Device or resource busy", ""}
                                 << "ferrin: Can't open device COM1. (Device or resource busy)"
                                 << "Reason: Device or resource busy";
    QTest::newRow("nothing more") << ErrorDetail{} << "ferrin: Can't open device COM1."
                                  << "";
    QTest::newRow("a file, not a device")
        << ErrorDetail{"", "Is a directory", "", "/home/me/.config/ferrin.ini"}
        << "ferrin: Can't open device COM1. (/home/me/.config/ferrin.ini: Is a directory)"
        << "File: /home/me/.config/ferrin.ini\nReason: Is a directory";
}

void TestErrorDisplay::lineAndBoxNameTheDeviceAndTheCause()
{
    QFETCH(ErrorDetail, detail);
    QFETCH(QString, line);
    QFETCH(QString, below);
    ErrorRecorder errors;
    guarded([&] { throw PlatformError(QStringLiteral("Can't open device COM1"), detail); });
    QCOMPARE(errors.lines, QStringList{line});
    // The main text stays exactly as raised, full stop added.
    QCOMPARE(errors.texts, QStringList{"Can't open device COM1."});
    QCOMPARE(errors.details, QStringList{below});
}

void TestErrorDisplay::aLineOnStandardErrorStaysOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "ferrin: Can't open device COM1. (/dev/ttyS0: x)"
                           << "ferrin: Can't open device COM1. (/dev/ttyS0: x)";
    QTest::newRow("a newline in a device path")
        << "ferrin: Invalid port number (COM1) (/dev/tty\nS0)"
        << "ferrin: Invalid port number (COM1) (/dev/tty\\nS0)";
    QTest::newRow("CR, tab, escape, DEL and NEL") << QString::fromUtf8("a\rb\tc\x1b[2Jd\x7f"
                                                                       "e\u0085f")
                                                  << "a\\rb\\tc\\x1b[2Jd\\x7fe\\x85f";
    QTest::newRow("backslashes and letters stay")
        << QString::fromUtf8("\\\\.\\COM3 é ü") << QString::fromUtf8("\\\\.\\COM3 é ü");
}

void TestErrorDisplay::aLineOnStandardErrorStaysOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(ErrorDisplay::oneLine(text), written);
}

void TestErrorDisplay::boundHandlerGetsTheSignalArguments()
{
    ErrorRecorder errors;
    QObject sender;
    QString seen;
    // The exception has to be caught inside the connection, because Qt does not support one that
    // travels out through a signal's emission.
    bindGuarded(&sender, &QObject::objectNameChanged, this, [&](const QString& name) {
        seen = name;
        throw PlatformError(QStringLiteral("renamed to ") + name);
    });
    sender.setObjectName(QStringLiteral("Port1"));
    // The connection runs the handler within setObjectName(), so its effects can be checked
    // without waiting.
    QCOMPARE(seen, QStringLiteral("Port1"));
    QCOMPARE(errors.texts, QStringList{"renamed to Port1."});
}

void TestErrorDisplay::theBoxIsAStopBoxWithOneButton()
{
    // The hint is empty here, so the text below ends after the reason, with no blank line.
    const ErrorBox shown = ErrorDisplay::box(
        QStringLiteral("Can't open device COM3."),
        {QStringLiteral("/dev/ttyUSB2"), QStringLiteral("No such file or directory"), {}});
    const auto box = ErrorBoxes::messageBox(shown);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->windowTitle(), QStringLiteral("rovorav"));
    QCOMPARE(box->text(), QStringLiteral("Can't open device COM3."));
    QCOMPARE(box->informativeText(),
             QStringLiteral("Device: /dev/ttyUSB2\nReason: No such file or directory"));
}

void TestErrorDisplay::theBoxDoesNotWaitForItsOk()
{
    // The recorder resets the display when the test ends.
    ErrorRecorder errors;
    // Takes the place of the recorder's own output, so it has to follow the recorder's
    // construction.
    ErrorDisplay::instance().setOutput(boxesOnScreen());
    ErrorDisplay::instance().startShowing();
    guarded([] { throw PlatformError(QStringLiteral("first")); });
    guarded([] { throw PlatformError(QStringLiteral("second")); });
    // open() returns at once; the box sits on screen while the event loop goes on.
    QMessageBox* box = nullptr;
    // The assignment is part of the retried condition: with no modal widget the cast gives null
    // and the macro tries again.
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())));
    QCOMPARE(box->text(), QStringLiteral("first."));
    QVERIFY(ErrorDisplay::instance().boxOnScreen());
    // Enter presses the default button, which is the only one.
    QTest::keyClick(box, Qt::Key_Enter);
    // Its OK lets the next one up.
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) &&
                box->text() == QStringLiteral("second."));
    QTest::keyClick(box, Qt::Key_Enter);
    QTRY_VERIFY(!ErrorDisplay::instance().boxOnScreen());
}

void TestErrorDisplay::boxesAboutADeviceThatIsBackAreWithdrawn()
{
    ErrorRecorder errors;
    QStringList lines;
    ErrorDisplay::Output output = boxesOnScreen();
    // Replaces the callback that discards lines, so they can be counted at the end.
    output.writeLine = [&](const QString& line) { lines.append(line); };
    ErrorDisplay::instance().setOutput(output);
    ErrorDisplay::instance().startShowing();
    const ErrorDetail device{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("gone"), {}};
    // Two errors name the device and the third names none, so withdrawing the path must take the
    // first two and leave the third.
    guarded([&] { throw PlatformError(QStringLiteral("lost"), device); });
    guarded([&] { throw PlatformError(QStringLiteral("still lost"), device); });
    guarded([] { throw PlatformError(QStringLiteral("other trouble")); });
    // A line alone puts up no box.
    ErrorDisplay::instance().showLine(QStringLiteral("retried"), device);
    QCOMPARE(lines.last(), QStringLiteral("ferrin: retried. (/dev/ttyUSB0: gone)"));
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())));
    QCOMPARE(box->text(), QStringLiteral("lost."));

    // The device is back: its box goes unanswered, the one waiting behind it is dropped.
    ErrorDisplay::instance().withdraw(device.devicePath);
    // "still lost" was next in the queue; seeing "other trouble." instead shows that it was
    // dropped.
    QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) &&
                box->text() == QStringLiteral("other trouble."));
    QTest::keyClick(box, Qt::Key_Enter);
    QTRY_VERIFY(!ErrorDisplay::instance().boxOnScreen());
    // Three raised errors and one showLine() make four; withdrawing writes none.
    QCOMPARE(lines.size(), 4);
}

// Information goes as an error's line goes, to standard error and the listener, which can
// tell the two apart; it never puts up a box.
void TestErrorDisplay::aNoticeIsALineAndNoError()
{
    using Kind = ErrorDisplay::Kind;
    ErrorRecorder errors;
    QList<QPair<Kind, QString>> heard;
    ErrorDisplay::instance().setListener([&](Kind kind, const QString& text, const ErrorDetail&) {
        heard.append({kind, text});
    });
    const ErrorDetail device{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("gone"), {}};
    ErrorDisplay::instance().notice(QStringLiteral("told"), device);
    ErrorDisplay::instance().showLine(QStringLiteral("retried"), device);
    guarded([] { throw PlatformError(QStringLiteral("failed")); });
    QCOMPARE(errors.lines,
             (QStringList{"ferrin: told. (/dev/ttyUSB0: gone)",
                          "ferrin: retried. (/dev/ttyUSB0: gone)", "ferrin: failed."}));
    QCOMPARE(heard,
             (QList<QPair<Kind, QString>>{
                 {Kind::Notice, "told."}, {Kind::Error, "retried."}, {Kind::Error, "failed."}}));
    QTRY_COMPARE(errors.shown.size(), 1);
    QCOMPARE(errors.texts, QStringList{"failed."});
}

void TestErrorDisplay::noBoxWithoutAScreen()
{
    // The tests run offscreen: the program's output puts up no box and waits for nothing.
    ErrorDisplay::instance().reset();
    // No recorder is used here, so the display is reset by hand before this and again at the end.
    ErrorDisplay::instance().setOutput(ErrorBoxes::output());
    QVERIFY(!ErrorBoxes::canShow());
    ErrorDisplay::instance().startShowing();
    guarded([] { throw PlatformError(QStringLiteral("nobody to click")); });
    guarded([] { throw PlatformError(QStringLiteral("nor here")); });
    // A box would need the event loop to come up, so it gets its chance before the checks.
    QTest::qWait(20);
    QVERIFY(!ErrorDisplay::instance().boxOnScreen());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    ErrorDisplay::instance().reset();
}

// Creates a QApplication, which message boxes need; a core application would not do.
QTEST_MAIN(TestErrorDisplay)
#include "tst_errordisplay.moc"

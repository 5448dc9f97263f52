// The program's own start-up, run in this process as main() runs it: a log file that cannot
// be opened, Port 1 on a pseudo-terminal and Port 2 on a device that is not there.
#include "errorboxes.h"
#include "errorrecorder.h"
#include "program.h"
#include "ptypair.h"
#include "tempconfig.h"
#include "tform1.h"
#include "tvacomm.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

struct Run
{
    PtyPair pty;
    ErrorRecorder errors{false};
    bool windowUpAtFirstBox = false;
    int failures = -1;
};
Run* g_run = nullptr;

TForm1* theWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(widget))
            return form;
    }
    return nullptr;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void startUpErrorsWaitAndHoldNothingUp();
};

void TestProgram::startUpErrorsWaitAndHoldNothingUp()
{
    ErrorRecorder& errors = g_run->errors;
    TForm1* form = theWindow();
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(form->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    QVERIFY(form->VaComm1->Active());

    // Both failures were written out as they happened, the log file's first: start-up went
    // on past it and past the port that would not open.
    QCOMPARE(errors.lines.size(), 2);
    QVERIFY2(errors.lines.at(0).startsWith("ferrin: Cannot open event log file /nonexistent/"),
             qPrintable(errors.lines.at(0)));
    QCOMPARE(errors.lines.at(1),
             QStringLiteral("ferrin: Invalid port number (COM2) (/dev/no-such-tty: No such file "
                            "or directory)"));

    // The first box comes up once the window is, titled with the application title.
    QTRY_COMPARE(errors.shown.size(), 1);
    QVERIFY(g_run->windowUpAtFirstBox);
    const auto box = ErrorBoxes::messageBox(errors.shown.first());
    QCOMPARE(box->windowTitle(), QStringLiteral("rovorav"));
    QVERIFY(box->text().startsWith("Cannot open event log file "));

    // While it waits for its OK, Port 1 answers and its countdown runs.
    g_run->pty.write("HELLO\r");
    QCOMPARE(g_run->pty.read(1), QByteArray("\x06"));
    const QString count = form->Timer1label->text();
    QTRY_VERIFY_WITH_TIMEOUT(form->Timer1label->text() != count, 5000);
    QCOMPARE(errors.shown.size(), 1);

    errors.closeBox();
    QTRY_COMPARE(errors.shown.size(), 2);
    QCOMPARE(errors.shown.last().text, QStringLiteral("Invalid port number (COM2)"));
    errors.closeBox();
}

int main(int argc, char* argv[])
{
    TempConfig config;
    Run run;
    g_run = &run;
    config.writeIni(TempConfig::devices({run.pty.slavePath(), QStringLiteral("/dev/no-such-tty")}) +
                    "[Comport Setting]\nport1=1\nport2=2\n"
                    "[Event Log]\nFile=/nonexistent/events.log\n");
    run.errors.hold = true;
    run.errors.onShow = [&](const ErrorBox&) {
        TForm1* form = theWindow();
        run.windowUpAtFirstBox = run.windowUpAtFirstBox || (form && form->isVisible());
    };

    // The tests run from the program's own event loop as soon as it starts, then ask the
    // program to stop as a service manager would.
    static int testArgc = argc;
    static char** testArgv = argv;
    qAddPreRoutine([] {
        QTimer::singleShot(0, [] {
            TestProgram test;
            g_run->failures = QTest::qExec(&test, testArgc, testArgv);
            std::raise(SIGTERM);
        });
    });
    char* programArgv[] = {argv[0], nullptr};
    const int status = runProgram(1, programArgv);
    if (status != 0) {
        std::fprintf(stderr, "the program ended with status %d\n", status);
        return 1;
    }
    return run.failures;
}

#include "tst_program.moc"

#include "errorrecorder.h"
#include "guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <stdexcept>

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
    void theBoxIsAStopBoxWithOneButton();
};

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
    QTest::newRow("slash is above the full stop") << "a/b/"
                                                  << "a/b/.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorDisplay::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    ErrorRecorder errors;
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
    QTest::newRow("silent abort") << 2 << QStringList{};
    QTest::newRow("anything else") << 3 << QStringList{"Unexpected error."};
}

void TestErrorDisplay::guardShowsWhatAHandlerRaises()
{
    QFETCH(int, kind);
    QFETCH(QStringList, shown);
    ErrorRecorder errors;
    bool after = false;
    guarded([&] {
        switch (kind) {
        case 0:
            throw PlatformError(QStringLiteral("Write error (5), Input/output error"));
        case 1:
            throw std::runtime_error("bad thing");
        case 2:
            throw SilentAbort();
        default:
            throw 42;
        }
    });
    after = true;
    QVERIFY(after);
    QCOMPARE(errors.texts, shown);
}

void TestErrorDisplay::errorsRaisedWhileABoxIsOpenWaitTheirTurn()
{
    QStringList shown;
    int depth = 0;
    int deepest = 0;
    ErrorDisplay::instance().setPresenter([&](const QString&, const QString& text) {
        shown.append(text);
        deepest = std::max(deepest, ++depth);
        // While the first box is open, other handlers fail: the same error again and two
        // new ones, one of them twice.
        if (text == "first.") {
            guarded([] { throw PlatformError(QStringLiteral("first")); });
            guarded([] { throw PlatformError(QStringLiteral("second")); });
            guarded([] { throw PlatformError(QStringLiteral("third")); });
            guarded([] { throw PlatformError(QStringLiteral("second")); });
        }
        --depth;
    });
    guarded([] { throw PlatformError(QStringLiteral("first")); });
    ErrorDisplay::instance().resetPresenter();

    QCOMPARE(deepest, 1);
    QCOMPARE(shown, (QStringList{"first.", "second.", "third."}));
}

void TestErrorDisplay::boundHandlerGetsTheSignalArguments()
{
    ErrorRecorder errors;
    QObject sender;
    QString seen;
    bindGuarded(&sender, &QObject::objectNameChanged, this, [&](const QString& name) {
        seen = name;
        throw PlatformError(QStringLiteral("renamed to ") + name);
    });
    sender.setObjectName(QStringLiteral("Port1"));
    QCOMPARE(seen, QStringLiteral("Port1"));
    QCOMPARE(errors.texts, QStringList{"renamed to Port1."});
}

void TestErrorDisplay::theBoxIsAStopBoxWithOneButton()
{
    const auto box = ErrorDisplay::messageBox(QStringLiteral("rovorav"),
                                              QStringLiteral("Can't open device COM3."));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->windowTitle(), QStringLiteral("rovorav"));
    QCOMPARE(box->text(), QStringLiteral("Can't open device COM3."));
}

QTEST_MAIN(TestErrorDisplay)
#include "tst_errordisplay.moc"

// The traffic window offscreen, over a store the test fills: what each column shows, rows
// taken in batches, filters, pause, find, copy, save and open again, the bound, its place
// in its own section of the settings file; and how the main window opens it.
#include "errorrecorder.h"
#include "formfixture.h"
#include "runtraffic.h"
#include "tempconfig.h"
#include "trafficrun.h"
#include "trafficstore.h"
#include "traffictablemodel.h"
#include "trafficwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using Direction = TrafficChunk::Direction;
using Column = TrafficTableModel::Column;

// 2027-01-03 19:05:29.000 UTC.
constexpr qint64 kStart = 1799003129000000;

TrafficChunk chunk(qint64 t, int port, Direction direction, const QByteArray& bytes,
                   TrafficMark mark = TrafficMark::None, qsizetype held = 0)
{
    return {t, port, direction, mark, bytes, held};
}

// A store with a few rows of both ports and directions.
struct Shown
{
    Shown()
    {
        header.startUs = kStart;
        header.version = QStringLiteral("1.0");
        header.ports = {{1, "COM1", "/dev/pts/1", 9600}, {2, "COM2", "/dev/pts/2", 1200}};
        store.add(chunk(1000, 1, Direction::In, "HELLO\r"));
        store.add(chunk(1250, 1, Direction::Out, "\x06", TrafficMark::Answer));
        store.add(chunk(5000, 2, Direction::In, QByteArray(20, 'A') + "\x1b"));
        store.add(chunk(7000, 2, Direction::Out, "\x06\x06", TrafficMark::Answer, 2));
        store.add(chunk(9000, 1, Direction::Out, "S", TrafficMark::Operator));
        window.rows().update();
    }

    QString cell(int row, Column column) const
    {
        return window.rows().index(row, column).data().toString();
    }
    QStringList column(Column column) const
    {
        QStringList texts;
        for (int row = 0; row < window.rows().rowCount(); ++row)
            texts.append(cell(row, column));
        return texts;
    }

    TempConfig config;
    ErrorRecorder errors;
    TrafficHeader header;
    TrafficStore store{2000};
    TrafficWindow window{store, header};
};

} // namespace

class TestTrafficWindow : public QObject
{
    Q_OBJECT

private slots:
    void columnsShowTheChunk();
    void rowsComeInBatches();
    void filters_data();
    void filters();
    void pauseAndClosingHoldTheViewNotTheStore();
    void find_data();
    void find();
    void copiedSavedAndOpenedAgain();
    void boundLetsTheOldestGoAndSaysSo();
    void placeIsKeptInItsOwnSection();
    void openedFromTheEventWindow();
};

void TestTrafficWindow::columnsShowTheChunk()
{
    Shown shown;
    QCOMPARE(shown.column(Column::Time),
             (QStringList{"19:05:29.001", "19:05:29.001", "19:05:29.005", "19:05:29.007",
                          "19:05:29.009"}));
    QCOMPARE(shown.column(Column::SincePrevious),
             (QStringList{"", "+0.250 ms", "+3.750 ms", "+2.000 ms", "+2.000 ms"}));
    QCOMPARE(shown.column(Column::Port), (QStringList{"1", "1", "2", "2", "1"}));
    QCOMPARE(shown.column(Column::Direction), (QStringList{"in", "out", "in", "out", "out"}));
    QCOMPARE(shown.column(Column::Length), (QStringList{"6", "1", "21", "2", "1"}));
    QCOMPARE(shown.column(Column::Mark), (QStringList{"", "answer", "", "answer", "operator"}));
    QCOMPARE(shown.cell(0, Column::Hex), QStringLiteral("48 45 4C 4C 4F 0D"));
    // Sixteen bytes to a line; what follows is counted, and in the dump below.
    QCOMPARE(shown.cell(2, Column::Hex),
             QStringLiteral("41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 \u2026 +5"));
    QCOMPARE(shown.cell(0, Column::Text), QStringLiteral("HELLO<CR>"));
    QCOMPARE(shown.cell(2, Column::Text), QString(20, u'A') + "<ESC>");
    QCOMPARE(shown.cell(3, Column::Held), QStringLiteral("2 held, waiting"));
    const QVariant in = shown.window.rows().index(0, 0).data(Qt::BackgroundRole);
    const QVariant out = shown.window.rows().index(1, 0).data(Qt::BackgroundRole);
    QVERIFY(in.value<QColor>() != out.value<QColor>());

    shown.store.settle(2, 2, 19500, true);
    shown.window.rows().update();
    QCOMPARE(shown.cell(3, Column::Held), QStringLiteral("2 held, out +12.500 ms"));

    shown.window.table()->selectRow(2);
    const auto* dump = shown.window.findChild<QPlainTextEdit*>(QStringLiteral("dump"));
    // The text of a short last line stands where the others' does.
    QCOMPARE(dump->toPlainText(),
             QStringLiteral("000000  41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  "
                            "AAAAAAAAAAAAAAAA\n000010  ") +
                 QStringLiteral("41 41 41 41 1B").leftJustified(47) +
                 QStringLiteral("  AAAA<ESC>\n"));
}

void TestTrafficWindow::rowsComeInBatches()
{
    Shown shown;
    QSignalSpy inserted(&shown.window.rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy updated(&shown.window.rows(), &TrafficTableModel::updated);
    for (int i = 0; i < 1000; ++i)
        shown.store.add(chunk(10000 + i, 1, Direction::In, "x"));
    QVERIFY(updated.wait());
    // A thousand chunks, one insert.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(shown.window.rows().rowCount(), 1005);
    // A line that never goes quiet is shown all the same.
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout,
                     [&] { shown.store.add(chunk(20000, 1, Direction::In, "y")); });
    busy.start(5);
    QVERIFY(updated.wait());
    QVERIFY(shown.window.rows().rowCount() > 1005);
}

void TestTrafficWindow::filters_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("lengths");
    QTest::newRow("everything") << 0 << 0 << QStringList{"6", "1", "21", "2", "1"};
    QTest::newRow("port 1") << 1 << 0 << QStringList{"6", "1", "1"};
    QTest::newRow("port 2, out") << 2 << 2 << QStringList{"2"};
    QTest::newRow("in") << 0 << 1 << QStringList{"6", "21"};
}

void TestTrafficWindow::filters()
{
    QFETCH(int, port);
    QFETCH(int, direction);
    QFETCH(QStringList, lengths);
    Shown shown;
    shown.window.findChild<QComboBox*>(QStringLiteral("portFilter"))->setCurrentIndex(port);
    shown.window.findChild<QComboBox*>(QStringLiteral("directionFilter"))
        ->setCurrentIndex(direction);
    QCOMPARE(shown.column(Column::Length), lengths);
    // What comes later is filtered alike.
    shown.store.add(chunk(20000, 2, Direction::Out, "\x15", TrafficMark::Answer));
    shown.window.rows().update();
    const bool takesIt = (port == 0 || port == 2) && direction != 1;
    QCOMPARE(shown.window.rows().rowCount(), lengths.size() + (takesIt ? 1 : 0));
}

void TestTrafficWindow::pauseAndClosingHoldTheViewNotTheStore()
{
    Shown shown;
    QAction* pause = shown.window.findChild<QAction*>(QStringLiteral("pause"));
    pause->trigger();
    shown.store.add(chunk(20000, 1, Direction::In, "later"));
    shown.window.rows().update();
    QCOMPARE(shown.window.rows().rowCount(), 5);
    QCOMPARE(shown.store.size(), 6);
    pause->trigger();
    QCOMPARE(shown.window.rows().rowCount(), 6);
    QCOMPARE(shown.cell(5, Column::Text), QStringLiteral("later"));
    // Closed, the window takes nothing; opened again, it catches up.
    shown.window.show();
    shown.window.close();
    shown.store.add(chunk(30000, 2, Direction::In, "unseen"));
    shown.window.rows().update();
    QCOMPARE(shown.window.rows().rowCount(), 6);
    shown.window.show();
    QCOMPARE(shown.window.rows().rowCount(), 7);
    shown.window.findChild<QAction*>(QStringLiteral("clear"))->trigger();
    QCOMPARE(shown.window.rows().rowCount(), 0);
    QCOMPARE(shown.store.size(), 0);
}

void TestTrafficWindow::find_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("text, any case") << "hello" << false << QList<int>{0, 0};
    QTest::newRow("a control byte as shown") << "<ESC>" << false << QList<int>{2};
    QTest::newRow("hex, every match in turn") << "06" << true << QList<int>{1, 3, 1};
    QTest::newRow("hex with spaces") << "4c 4c 4f" << true << QList<int>{0};
    QTest::newRow("nowhere") << "NOPE" << false << QList<int>{-1};
}

void TestTrafficWindow::find()
{
    QFETCH(QString, needle);
    QFETCH(bool, hex);
    QFETCH(QList<int>, rows);
    Shown shown;
    for (const int row : rows) {
        QCOMPARE(shown.window.findNext(needle, hex), row >= 0);
        if (row >= 0)
            QCOMPARE(shown.window.table()->currentIndex().row(), row);
    }
}

void TestTrafficWindow::copiedSavedAndOpenedAgain()
{
    Shown shown;
    shown.store.settle(2, 2, 19500, true);
    shown.window.rows().update();
    shown.window.table()->selectRow(0);
    const QString copied = shown.window.copyRows();
    QCOMPARE(copied,
             QStringLiteral("19:05:29.001\t\t1\tin\t6\t\t\t48 45 4C 4C 4F 0D\tHELLO<CR>\n"));
    QCOMPARE(QApplication::clipboard()->text(), copied);

    QTemporaryDir dir;
    const QString text = dir.filePath("rows.txt");
    const QString record = dir.filePath("rows.jsonl");
    QCOMPARE(shown.window.saveText(text), QString());
    QCOMPARE(shown.window.saveRecord(record), QString());
    QFile saved(text);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().split('\n').size(), 6);

    QString problem;
    std::unique_ptr<TrafficWindow> opened(TrafficWindow::openRecord(record, problem));
    QVERIFY(opened);
    QCOMPARE(problem, QString());
    QCOMPARE(opened->rows().rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < TrafficTableModel::Columns; ++column)
            QCOMPARE(opened->rows().index(row, column).data(),
                     shown.window.rows().index(row, column).data());
    QVERIFY(opened->windowTitle().endsWith(QStringLiteral("rows.jsonl")));

    // Not a record: no window, and why.
    QVERIFY(!TrafficWindow::openRecord(text, problem));
    QCOMPARE(problem.left(7), QStringLiteral("line 1:"));
}

void TestTrafficWindow::boundLetsTheOldestGoAndSaysSo()
{
    TempConfig config;
    TrafficHeader header;
    TrafficStore store(4);
    TrafficWindow window(store, header);
    for (int i = 0; i < 7; ++i)
        store.add(chunk(i, 1, Direction::In, QByteArray::number(i)));
    window.rows().update();
    QCOMPARE(window.rows().rowCount(), 4);
    QCOMPARE(window.rows().index(0, Column::Text).data().toString(), QStringLiteral("3"));
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("status"))
                ->text()
                .contains(QStringLiteral("3 older let go (the newest 4 are kept)")));
}

void TestTrafficWindow::placeIsKeptInItsOwnSection()
{
    TempConfig config;
    const QByteArray ports = "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=0\n";
    config.writeIni(ports);
    TrafficHeader header;
    TrafficStore store;
    {
        TrafficWindow window(store, header);
        window.show();
        window.setGeometry(40, 50, 700, 300);
        window.close();
    }
    const QByteArray ini = config.readIni();
    QVERIFY2(ini.startsWith(ports), ini.constData());
    QVERIFY2(ini.contains("[Traffic Window]\nLeft=40\nTop=50\nWidth=700\nHeight=300\n"),
             ini.constData());
    TrafficWindow again(store, header);
    QCOMPARE(again.geometry(), QRect(40, 50, 700, 300));
}

void TestTrafficWindow::openedFromTheEventWindow()
{
    FormFixture fixture(QByteArray("port1=0\nport2=0\n"));
    RunTraffic heard;
    heard.join(fixture.form->session());
    TrafficRun run(heard);
    run.attach(*fixture.form);
    fixture.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.form.get()));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            fixture.form->Memo1->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(fixture.form->Memo1->viewport(), &event);
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QAction* traffic = menu->actions().constLast();
    QCOMPARE(traffic->text(), QStringLiteral("Traffic\u2026"));
    QCOMPARE(traffic->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    menu->close();
    QVERIFY(!run.window());
    traffic->trigger();
    QVERIFY(run.window() && run.window()->isVisible());
    QVERIFY(run.window()->isWindow());
}

QTEST_MAIN(TestTrafficWindow)
#include "tst_trafficwindow.moc"

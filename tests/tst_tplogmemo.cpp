/*
 * Tests TplogMemo, a read-only log window, through the routes a line takes after AddLine: into
 * Lines() and the open log file during the call, and into the text document a little later, when
 * the event loop runs. Tests therefore check Lines() and the file directly but call settle()
 * before comparing shownLines() with the expected display. Many tests come in pairs, where the
 * _data slot fills a table and QtTest runs the slot of the same name once per row. Trimming,
 * scrolling, character display and file failures are covered on real widgets, so main() sets the
 * locale, time zone and a display platform before creating the QApplication.
 */
#include "errorrecorder.h"
#include "fifo.h"
#include "guard.h"
#include "platformerror.h"
#include "smalldisk.h"
#include "tempconfig.h"
#include "tplogmemo.h"
#include "ttimer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <climits>

namespace {

QByteArray lineText(int n)
{
    return "line " + QByteArray::number(n);
}

// What the document shows, block by block.
QStringList shownLines(const TplogMemo& memo)
{
    // A QTextDocument holds at least one block, so a memo with no lines still yields one empty
    // string here, while Lines() is empty. The two lists can be compared only once a line has been
    // added.
    QStringList lines;
    for (QTextBlock b = memo.document()->firstBlock(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

// A clock the test sets by hand: the moment, and the zone's offset from UTC in force.
struct HandClock
{
    qint64 ms = 0;
    int offsetSeconds = 0;
};

// Feeds HandClock values to the memo. It keeps a reference and not a copy, so the test can change
// the time after handing the clock over, and the HandClock must outlive the memo that owns this
// object.
class HandLogClock : public LogClock
{
public:
    explicit HandLogClock(const HandClock& hand) : m_hand(hand) {}
    qint64 now() const override { return m_hand.ms; }
    QDateTime local(qint64 msecs) const override
    {
        // The offset is the one set at the moment of the call, whatever msecs says, so a test must
        // set ms and offsetSeconds together before adding a line.
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, m_hand.offsetSeconds);
    }

private:
    const HandClock& m_hand;
};

// Builds the moment in UTC, so the result does not depend on the zone of the machine. The year is
// fixed at 2023, which is why the expected stamps end in /23.
qint64 utcMs(int month, int day, int h, int m, int s, int ms)
{
    return QDateTime(QDate(2023, month, day), QTime(h, m, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// Lets the window lay out the lines added so far; it does so at most every 25 ms.
void settle()
{
    // qWait runs the event loop while it waits, so 40 ms covers one 25 ms layout interval. Other
    // timers, such as the trim timer, can fire during it as well.
    QTest::qWait(40);
}

} // namespace

// QtTest finds the tests through the private slots, and a slot ending in _data is run as the table
// for its namesake and not as a test. A new test must be declared here to be run.
class TestTplogMemo : public QObject
{
    Q_OBJECT

private slots:
    void constructedState();
    void maxLinesRule_data();
    void maxLinesRule();
    void dateTimeText_data();
    void dateTimeText();
    void addLine_data();
    void addLine();
    void dateTimeFollowsTheClock_data();
    void dateTimeFollowsTheClock();
    void bytesKeptOneLinePerCall_data();
    void bytesKeptOneLinePerCall();
    void emptyLinesKeepTheirPlace();
    void trimLines_data();
    void trimLines();
    void trimmingKeepsTheWindowBounded();
    void trimTimerSleepsWithNothingToTrim();
    void followsTheNewestLineOnlyAtTheBottom();
    void keepsFollowingPastAWrappedLine();
    void logFileGetsTheBareMessages_data();
    void logFileGetsTheBareMessages();
    void bareLogFileNameLivesInConfigDir();
    void writeErrorKeepsTheWindowLine_data();
    void writeErrorKeepsTheWindowLine();
    void longLineShownCutButKeptWhole_data();
    void longLineShownCutButKeptWhole();
    void unopenableLogFile();
    void logFileOnAPipe_data();
    void logFileOnAPipe();
};

void TestTplogMemo::constructedState()
{
    TplogMemo memo;
    QCOMPARE(memo.IncDateTime(), false);
    QCOMPARE(memo.MaxLines(), 100);
    QCOMPARE(memo.CheckTimeout(), 200);
    QCOMPARE(memo.FileName(), QString());
    QCOMPARE(memo.FileAppend(), true);
    QVERIFY(memo.isReadOnly());
    QVERIFY(!memo.trimming());
    QVERIFY(!memo.logFileOpen());
    // The count is zero although the document already has its one empty block, so it reflects the
    // lines added and not the blocks.
    QCOMPARE(memo.lineCount(), 0);
    QCOMPARE(memo.palette().color(QPalette::Base), QColor(0xD4, 0xD0, 0xC8));
}

void TestTplogMemo::maxLinesRule_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("stored");
    // Values below 1 are not clamped to 1 but replaced by the default of 100.
    QTest::newRow("zero") << 0 << 100;
    QTest::newRow("negative") << -5 << 100;
    QTest::newRow("lowest int") << INT_MIN << 100;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("above default") << 250 << 250;
}

void TestTplogMemo::maxLinesRule()
{
    QFETCH(int, set);
    QFETCH(int, stored);
    TplogMemo memo;
    // Starting from 37 tells a fallback from an ignored call: after setMaxLines(0) the value must
    // be 100, whereas a setter that merely refused the zero would leave 37.
    memo.setMaxLines(37);
    memo.setMaxLines(set);
    QCOMPARE(memo.MaxLines(), stored);
}

// main() runs this program in the en_US locale, whose short date is M/d/yy and whose own
// time format is 12-hour with AM/PM: the 24-hour time shows that format is not used.
void TestTplogMemo::dateTimeText_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    const QDate day(2023, 1, 5);
    QTest::newRow("afternoon") << QDateTime(day, QTime(19, 8, 9)) << "1/5/23 19:08:09";
    QTest::newRow("morning") << QDateTime(day, QTime(7, 8, 9)) << "1/5/23 07:08:09";
    // At midnight the time is left out and the text is the date alone.
    QTest::newRow("midnight") << QDateTime(day, QTime(0, 0)) << "1/5/23";
    // Milliseconds do not count: 00:00:00.500 is still midnight, while the next row, one full
    // second later, gets its time back.
    QTest::newRow("midnight and ms") << QDateTime(day, QTime(0, 0, 0, 500)) << "1/5/23";
    QTest::newRow("second past") << QDateTime(day, QTime(0, 0, 1)) << "1/5/23 00:00:01";
    QTest::newRow("minute past") << QDateTime(day, QTime(0, 1)) << "1/5/23 00:01:00";
    QTest::newRow("hour past") << QDateTime(day, QTime(1, 0)) << "1/5/23 01:00:00";
    QTest::newRow("end of year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))
                                 << "12/31/99 23:59:59";
}

void TestTplogMemo::dateTimeText()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
#ifdef Q_OS_WIN
    // Windows' own en-US short date writes the year in full.
    text.replace(QRegularExpression(QStringLiteral("^(\\d+/\\d+/)\\d\\d")),
                 QStringLiteral("\\1") + QString::number(when.date().year()));
#endif
    QCOMPARE(TplogMemo::dateTimeText(when), text);
}

void TestTplogMemo::addLine_data()
{
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<QByteArray>("msg");
    QTest::newRow("bare") << false << QByteArray("Port 1, Message acknowledged");
    QTest::newRow("bare empty") << false << QByteArray();
    QTest::newRow("dated") << true << QByteArray("Port 2 received \"Poll\"");
    // An empty message still gets the separator, so the expected line is the stamp followed by one
    // space.
    QTest::newRow("dated empty") << true << QByteArray();
    QTest::newRow("dated leading space") << true << QByteArray("  x");
}

void TestTplogMemo::addLine()
{
    QFETCH(bool, withDate);
    QFETCH(QByteArray, msg);
    TplogMemo memo;
    memo.setIncDateTime(withDate);
    // An earlier line makes the tested one the second, so a message that was merged into its
    // predecessor or split in two would show in the line count.
    memo.AddLine("earlier");

    const QDateTime before = QDateTime::currentDateTime();
    memo.AddLine(msg);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(memo.lineCount(), 2);
    const QString line = memo.Lines().last();
    // Latin-1 turns each byte into exactly one character, which is how Lines() is expected to
    // return a message.
    const QString text = QString::fromLatin1(msg);
    if (withDate) {
        // The clock may pass a second boundary during the call.
        const QStringList possible = {TplogMemo::dateTimeText(before) + u' ' + text,
                                      TplogMemo::dateTimeText(after) + u' ' + text};
        QVERIFY2(possible.contains(line), qPrintable(line));
    } else {
        QCOMPARE(line, text);
    }
    settle();
    QCOMPARE(shownLines(memo), memo.Lines());
}

// Lines in one second share one text; each step gives the clock's moment (UTC), the zone's
// offset in hours and the text expected in front of the line.
void TestTplogMemo::dateTimeFollowsTheClock_data()
{
    QTest::addColumn<QList<qint64>>("moments");
    QTest::addColumn<QList<int>>("offsetHours");
    QTest::addColumn<QStringList>("stamps");
    // The stamp must hold through 12:00:00.999 and change at 12:00:01.000. The last step, at 2.500
    // s, shows that the fraction is cut off and not rounded up to 12:00:03.
    QTest::newRow("next second") << QList<qint64>{utcMs(1, 5, 12, 0, 0, 0),
                                                  utcMs(1, 5, 12, 0, 0, 999),
                                                  utcMs(1, 5, 12, 0, 1, 0),
                                                  utcMs(1, 5, 12, 0, 2, 500)}
                                 << QList<int>{0, 0, 0, 0}
                                 << QStringList{"1/5/23 12:00:00", "1/5/23 12:00:00",
                                                "1/5/23 12:00:01", "1/5/23 12:00:02"};
    // The whole first second of the day, 00:00:00.000 to 00:00:00.999, shows the date alone. The
    // time comes back at 00:00:01.
    QTest::newRow("midnight") << QList<qint64>{utcMs(1, 5, 23, 59, 59, 999),
                                               utcMs(1, 6, 0, 0, 0, 0), utcMs(1, 6, 0, 0, 0, 999),
                                               utcMs(1, 6, 0, 0, 1, 0)}
                              << QList<int>{0, 0, 0, 0}
                              << QStringList{"1/5/23 23:59:59", "1/6/23", "1/6/23",
                                             "1/6/23 00:00:01"};
    // With an offset of one hour, 23:00 UTC on the 5th is 00:00 on the 6th. The date-only form
    // must follow local midnight, so a test for midnight in UTC would fail here.
    QTest::newRow("local midnight, an hour before UTC's")
        << QList<qint64>{utcMs(1, 5, 22, 59, 59, 500), utcMs(1, 5, 23, 0, 0, 0)} << QList<int>{1, 1}
        << QStringList{"1/5/23 23:59:59", "1/6/23"};
    // The two moments are 100 ms apart, but the offset grows from one hour to two: 00:59:59 UTC
    // reads 01:59:59 and 01:00:00 UTC reads 03:00:00.
    QTest::newRow("summer time starts")
        << QList<qint64>{utcMs(3, 26, 0, 59, 59, 900), utcMs(3, 26, 1, 0, 0, 0)} << QList<int>{1, 2}
        << QStringList{"3/26/23 01:59:59", "3/26/23 03:00:00"};
    // Local time repeats an hour: a text kept by local time would be an hour stale.
    QTest::newRow("summer time ends")
        << QList<qint64>{utcMs(10, 29, 0, 59, 59, 100), utcMs(10, 29, 1, 0, 0, 0),
                         utcMs(10, 29, 1, 0, 0, 300)}
        << QList<int>{2, 1, 1}
        << QStringList{"10/29/23 02:59:59", "10/29/23 02:00:00", "10/29/23 02:00:00"};
    // The offset drops from 0 to -5 hours between two neighbouring seconds, so 12:00:01 UTC must
    // read 07:00:01. A text advanced by one second from the previous stamp would be wrong.
    QTest::newRow("zone changed") << QList<qint64>{utcMs(1, 5, 12, 0, 0, 100),
                                                   utcMs(1, 5, 12, 0, 1, 0)}
                                  << QList<int>{0, -5}
                                  << QStringList{"1/5/23 12:00:00", "1/5/23 07:00:01"};
    // The first step back is only 300 ms but crosses into an earlier second. The next goes back
    // exactly one day, to the same time of day, so comparing the time without the date would keep
    // a stale stamp.
    QTest::newRow("clock set back")
        << QList<qint64>{utcMs(1, 5, 12, 0, 1, 200), utcMs(1, 5, 12, 0, 0, 900),
                         utcMs(1, 4, 12, 0, 0, 900)}
        << QList<int>{0, 0, 0}
        << QStringList{"1/5/23 12:00:01", "1/5/23 12:00:00", "1/4/23 12:00:00"};
}

void TestTplogMemo::dateTimeFollowsTheClock()
{
    QFETCH(QList<qint64>, moments);
    QFETCH(QList<int>, offsetHours);
    QFETCH(QStringList, stamps);
    // Declared before the memo and so destroyed after it, because the clock given to the memo
    // refers to this object.
    HandClock hand;
    TplogMemo memo;
    memo.setIncDateTime(true);
    memo.setClock(std::make_unique<HandLogClock>(hand));
    QStringList expected;
    // The three lists run in step, so a row needs the same number of moments, offsets and stamps.
    for (int i = 0; i < moments.size(); ++i) {
        hand.ms = moments.at(i);
        hand.offsetSeconds = offsetHours.at(i) * 3600;
        memo.AddLine("line " + QByteArray::number(i));
        expected.append(stamps.at(i) + " line " + QString::number(i));
    }
    // The comparison uses Lines() and needs no settle(): the stamp is fixed when the line is added
    // and not when it is laid out.
    QCOMPARE(memo.Lines(), expected);
}

// The window writes control bytes out and reads valid UTF-8 as such; Lines() keeps the
// bytes as they came.
void TestTplogMemo::bytesKeptOneLinePerCall_data()
{
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    QByteArray c0;
    // The 32 bytes are appended one at a time because the first is NUL, which would end a
    // QByteArray built from a plain string literal.
    for (char c = 0; c < 0x20; ++c)
        c0 += c;
    QTest::newRow("every byte below the space")
        << c0
        << "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI><DLE><DC1>"
           "<DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>";
    QTest::newRow("CR LF inside") << QByteArray("ab\r\ncd") << "ab<CR><LF>cd";
    QTest::newRow("escape sequence and bell") << QByteArray("\x1B[0m\a") << "<ESC>[0m<BEL>";
    QTest::newRow("DEL") << QByteArray("x\x7F") << "x<DEL>";
    QTest::newRow("two-byte UTF-8") << QByteArray("caf\xC3\xA9") << QStringLiteral(u"caf\u00E9");
    QTest::newRow("three-byte UTF-8")
        << QByteArray("\xE2\x82\xAC 5") << QStringLiteral(u"\u20AC 5");
    QTest::newRow("four-byte UTF-8")
        << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("UTF-8 around a control")
        << QByteArray("\xC3\xA9\r\xC3\xA9") << QStringLiteral(u"\u00E9<CR>\u00E9");
    // C2 85 is valid UTF-8 for U+0085, a control character without a short name in the expected
    // text, so it is written as its hexadecimal code.
    QTest::newRow("UTF-8 control character") << QByteArray("\xC2\x85") << "<85>";
    // U+2028 and U+2029 would break the line inside the document, and one call must stay one
    // block. The literal is split because a hex escape takes in any hex digits after it: \xA8b
    // would be read as a single escape.
    QTest::newRow("UTF-8 line and paragraph ends") << QByteArray("a\xE2\x80\xA8"
                                                                 "b\xE2\x80\xA9"
                                                                 "c\xEF\xB7\x90"
                                                                 "d\xEF\xB7\x91")
                                                   << "a<2028>b<2029>c<FDD0>d<FDD1>";
    // Format characters would reorder what follows them or hide in it.
    QTest::newRow("UTF-8 byte-order mark written out")
        << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("<FEFF>x");
    // The characters after each written-out code must stay in their typed order, so the reader
    // sees "evil" where the message has it.
    QTest::newRow("bidirectional override, zero-width space, byte-order mark")
        << QByteArray("rtl \xe2\x80\xae"
                      "evil\xe2\x80\xac zw\xe2\x80\x8b"
                      "sp bom\xef\xbb\xbf")
        << "rtl <202E>evil<202C> zw<200B>sp bom<FEFF>";
    QTest::newRow("isolates, marks, joiners, soft hyphen")
        << QByteArray("\xe2\x81\xa6"
                      "a\xe2\x81\xa9\xe2\x80\x8f\xe2\x80\x8d\xc2\xad"
                      "b")
        << "<2066>a<2069><200F><200D><AD>b";
    // F3 A0 80 81 encodes U+E0001, which takes two UTF-16 units. It has to be tested as a whole
    // code point, since neither half alone tells it from the emoji that follows and is shown as it
    // is.
    QTest::newRow("format character past the basic plane")
        << QByteArray("x\xf3\xa0\x80\x81y\xF0\x9F\x98\x80")
        << QString("x<E0001>y") + QString::fromUcs4(U"\U0001F600");
    // The length 6 is given because of the NUL inside. These bytes are not valid UTF-8, so they
    // are read one by one as Latin-1: 80 is a control and is written out, while A0 and FF are
    // printable and stay.
    QTest::newRow("high bytes, not UTF-8") << QByteArray("A\x00"
                                                         "B\x80\xA0\xFF",
                                                         6)
                                           << QStringLiteral(u"A<NUL>B<80>\u00A0\u00FF");
    QTest::newRow("lone continuation byte") << QByteArray("\xA9") << QStringLiteral(u"\u00A9");
    QTest::newRow("cut short") << QByteArray("caf\xC3") << QStringLiteral(u"caf\u00C3");
    // C0 AF is a two-byte form of the slash. UTF-8 allows only the shortest form, so the bytes are
    // shown separately and not as "/".
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QStringLiteral(u"\u00C0\u00AF");
    // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 does not permit. The line falls
    // back to single bytes, of which only 80 needs writing out.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral(u"\u00ED\u00A0<80>");
    // These bytes would stand for U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << QStringLiteral(u"\u00F4<90><80><80>");
    // The message is judged as a whole: the final FF is invalid, so C3 A9 is no longer read as one
    // accented letter but as two Latin-1 characters.
    QTest::newRow("valid then not")
        << QByteArray("\xC3\xA9\xFF") << QStringLiteral(u"\u00C3\u00A9\u00FF");
}

void TestTplogMemo::bytesKeptOneLinePerCall()
{
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    TplogMemo memo;
    memo.AddLine("before");
    memo.AddLine(msg);
    memo.setIncDateTime(true);
    // The same message goes in twice, without and with a stamp, to show that the stamp changes
    // neither the stored bytes nor how they are displayed.
    memo.AddLine(msg);

    const QStringList lines = memo.Lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1), QString::fromLatin1(msg));
    // Cutting msg.size() characters off the end leaves the stamp, because Lines() has one
    // character per byte. "caf\xC3\xA9" takes up five characters here although the window shows
    // four.
    const QString stamp = lines.at(2).chopped(msg.size());
    QVERIFY(stamp.endsWith(u' '));
    QCOMPARE(lines.at(2).mid(stamp.size()), QString::fromLatin1(msg));

    settle();
    QCOMPARE(shownLines(memo), (QStringList{"before", shown, stamp + shown}));
}

// An empty first line must not be swallowed by the document's own empty first block.
void TestTplogMemo::emptyLinesKeepTheirPlace()
{
    TplogMemo memo;
    memo.AddLine("");
    // Laying out the empty line on its own leaves the document looking just as it did when new,
    // with one empty block. The "x" added next must still open a second block and not fill the
    // first.
    settle();
    memo.AddLine("x");
    memo.AddLine("");
    settle();
    memo.AddLine("");
    settle();
    QCOMPARE(memo.Lines(), (QStringList{"", "x", "", ""}));
    QCOMPARE(shownLines(memo), memo.Lines());
}

// Lines already in the document and lines still waiting to be laid out are trimmed alike.
void TestTplogMemo::trimLines_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("maxLines");
    // The number of contentsChange signals expected from TrimLines(), that is, how many times it
    // edits the document.
    QTest::addColumn<int>("updates");
    // Five lines are over the limit but one update is expected, so they must go in a single edit
    // and not one by one.
    QTest::newRow("105 over 100") << 105 << 0 << 100 << 1;
    QTest::newRow("exactly 100") << 100 << 0 << 100 << 0;
    QTest::newRow("fewer") << 40 << 0 << 100 << 0;
    QTest::newRow("down to one") << 105 << 0 << 1 << 1;
    // The excess is dropped from the lines not yet laid out, so the document is not touched.
    QTest::newRow("all waiting") << 0 << 105 << 100 << 0;
    // 110 lines against 100: the ten oldest are all among the 60 shown, and the 50 waiting stay.
    QTest::newRow("excess among shown") << 60 << 50 << 100 << 1;
    // 110 lines against 50: the 60 to drop are the 10 shown and then 50 of the waiting ones, still
    // with a single edit of the document.
    QTest::newRow("excess past all shown") << 10 << 100 << 50 << 1;
}

void TestTplogMemo::trimLines()
{
    QFETCH(int, shown);
    QFETCH(int, waiting);
    QFETCH(int, maxLines);
    QFETCH(int, updates);
    TplogMemo memo;
    memo.setMaxLines(maxLines);
    for (int i = 0; i < shown; ++i)
        memo.AddLine(lineText(i));
    settle();
    // No settle() after this loop: the event loop does not run, so these lines are still waiting
    // when TrimLines() is called.
    for (int i = shown; i < shown + waiting; ++i)
        memo.AddLine(lineText(i));

    // Created after the lines are added, so the edits that laid out the first batch are not
    // counted.
    QSignalSpy changes(memo.document(), &QTextDocument::contentsChange);
    memo.TrimLines();
    QCOMPARE(changes.count(), updates);

    const int total = shown + waiting;
    QStringList expected;
    for (int i = std::max(0, total - maxLines); i < total; ++i)
        expected.append(QString::fromLatin1(lineText(i)));
    QCOMPARE(memo.Lines(), expected);
    QCOMPARE(memo.lineCount(), expected.size());
    settle();
    QCOMPARE(shownLines(memo), expected);
}

void TestTplogMemo::trimmingKeepsTheWindowBounded()
{
    TplogMemo memo;
    memo.setCheckTimeout(60000);
    memo.setTrimming(true);
    // In batches the window can show, so only the trim timer would cut them.
    for (int i = 0; i < 150; ++i) {
        memo.AddLine(lineText(i));
        if (i % 50 == 49)
            settle();
    }
    // Past the constructed 200 ms period; the minute set above holds.
    QTest::qWait(300);
    QCOMPARE(memo.lineCount(), 150);

    // Shortening the period while lines are already over the limit must take effect now and not
    // after the pending minute has run out.
    memo.setCheckTimeout(20);
    for (int i = 150; i < 1000; ++i) {
        memo.AddLine(lineText(i));
        if (i % 100 == 0)
            settle();
    }
    QTRY_COMPARE_WITH_TIMEOUT(memo.lineCount(), 100, 2000);
    settle();
    QCOMPARE(memo.document()->blockCount(), 100);
    QCOMPARE(memo.Lines().first(), QStringLiteral("line 900"));
    // An undo record of every append and trim would grow for as long as the program runs.
    QCOMPARE(memo.document()->availableUndoSteps(), 0);

    memo.setTrimming(false);
    for (int i = 0; i < 50; ++i)
        memo.AddLine(lineText(i));
    // Five periods of 20 ms pass with trimming off, and the 100 kept lines plus 50 new ones must
    // all still be there.
    QTest::qWait(100);
    QCOMPARE(memo.lineCount(), 150);

    // A burst that never lets the timer run is still cut back.
    memo.setTrimming(true);
    // The loop never returns to the event loop, so no timer can fire. The bound checked below is
    // looser than MaxLines, 1100 against 100, because a burst may overshoot for a while but must
    // not pile up 5000 lines.
    for (int i = 0; i < 5000; ++i)
        memo.AddLine(lineText(i));
    QVERIFY(memo.lineCount() <= 1100);
    QCOMPARE(memo.Lines().last(), QString::fromLatin1(lineText(4999)));
}

// Idle, the program should wake for its countdowns and nothing else.
void TestTplogMemo::trimTimerSleepsWithNothingToTrim()
{
    TplogMemo memo;
    // The timer is reached as a child object of the memo, so this test depends on the memo being
    // its parent.
    const TTimer* timer = memo.findChild<TTimer*>();
    QVERIFY(timer);
    memo.setCheckTimeout(20);
    memo.setTrimming(true);
    for (int i = 0; i < 100; ++i)
        memo.AddLine(lineText(i));
    QVERIFY(!timer->Enabled());

    memo.AddLine(lineText(100));
    QVERIFY(timer->Enabled());
    QTRY_COMPARE_WITH_TIMEOUT(memo.lineCount(), 100, 2000);
    QVERIFY(!timer->Enabled());

    // Fewer lines allowed: something to trim again.
    memo.setMaxLines(50);
    QVERIFY(timer->Enabled());
    QTRY_COMPARE_WITH_TIMEOUT(memo.lineCount(), 50, 2000);
    QVERIFY(!timer->Enabled());
    // With trimming off, lowering the limit to 10 leaves 40 lines too many but must not start the
    // timer. Turning trimming on again has to notice that excess by itself, without waiting for
    // another line.
    memo.setTrimming(false);
    memo.setMaxLines(10);
    QVERIFY(!timer->Enabled());
    memo.setTrimming(true);
    QVERIFY(timer->Enabled());
}

void TestTplogMemo::followsTheNewestLineOnlyAtTheBottom()
{
    TplogMemo memo;
    memo.setMaxLines(1000);
    memo.resize(300, 200);
    memo.show();
    // The window has to be exposed first, since the scroll range depends on the real size of the
    // viewport.
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QScrollBar* bar = memo.verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        memo.AddLine(lineText(i));
    settle();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    const int oldMaximum = bar->maximum();
    memo.AddLine("newest");
    settle();
    // The range must have grown, otherwise a bar that had not moved at all would also pass the
    // next check.
    QVERIFY(bar->maximum() > oldMaximum);
    QCOMPARE(bar->value(), bar->maximum());

    // Someone reading further up is left where they are, also while old lines go.
    bar->setValue(50);
    // The text at the top left corner of the view stands for what the reader is looking at.
    const QString reading = memo.cursorForPosition(QPoint(5, 5)).block().text();
    memo.AddLine("one more");
    settle();
    QCOMPARE(bar->value(), 50);
    // 202 lines are cut to 190, so 12 go from the top. What must hold is the text under the same
    // point: with lines gone above it, the bar's value may have to change to keep it there.
    memo.setMaxLines(190);
    memo.TrimLines();
    settle();
    QCOMPARE(memo.cursorForPosition(QPoint(5, 5)).block().text(), reading);

    bar->setValue(bar->maximum());
    memo.setMaxLines(100);
    memo.TrimLines();
    // Checked without settle(): a view at the bottom must still be at the bottom as soon as
    // TrimLines() returns.
    QCOMPARE(bar->value(), bar->maximum());
    memo.AddLine("last");
    settle();
    QCOMPARE(bar->value(), bar->maximum());

    // A narrower view wraps the lines and lengthens the range with no line added: the end
    // stays in view.
    for (int i = 0; i < 20; ++i)
        memo.AddLine("a line long enough to wrap in a narrow view " + lineText(i));
    settle();
    const int before = bar->maximum();
    memo.resize(120, 200);
    settle();
    // Proves that the narrower view did wrap lines. Without a longer range the check of the bar's
    // position would say nothing.
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
}

// Once the scrollbar appears, the narrower view wraps a line that fitted before, and the
// view grows after the newest line is in: lines, a line that wraps only then, more lines.
void TestTplogMemo::keepsFollowingPastAWrappedLine()
{
    TplogMemo memo;
    memo.resize(305, 185);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const int margin = int(memo.document()->documentMargin());
    const int wide = memo.viewport()->width() - 2 * margin;
    // The text width left once the scrollbar takes its share of the viewport.
    const int narrow = wide - memo.verticalScrollBar()->sizeHint().width();
    QByteArray wrapping("Poll Timer 1 expired, send poll string ");
    // Dots are added until the text is at least halfway between the two widths, so that it fits
    // while there is no scrollbar and wraps once there is one. Measuring keeps this independent of
    // the font in use.
    while (memo.fontMetrics().horizontalAdvance(QString::fromLatin1(wrapping)) <
           (wide + narrow) / 2)
        wrapping += '.';
    // Guards the setup: in a wide font the fixed words alone could exceed the full width, and the
    // line would then wrap from the start.
    QVERIFY(memo.fontMetrics().horizontalAdvance(QString::fromLatin1(wrapping)) < wide);

    // Takes the cursor rectangle at the very end of the document and requires it to lie wholly
    // inside the viewport. This catches a last line that is half hidden, which comparing scrollbar
    // values might miss.
    const auto newestInView = [&memo] {
        QTextCursor end(memo.document());
        end.movePosition(QTextCursor::End);
        return memo.viewport()->rect().contains(memo.cursorRect(end));
    };
    for (int i = 0; i < 40; ++i) {
        memo.AddLine(i == 2 ? wrapping : lineText(i));
        settle();
        // Checked after every line, because the view could lose the end at the one step where the
        // scrollbar appears and seem right again later.
        QVERIFY2(newestInView(), qPrintable(memo.Lines().last()));
    }
    QVERIFY(memo.verticalScrollBar()->maximum() > 0);
    // Confirms that the third line really wrapped; if it had not, the loop would have passed
    // without meeting the case.
    QVERIFY(memo.document()->findBlockByNumber(2).layout()->lineCount() > 1);
}

void TestTplogMemo::logFileGetsTheBareMessages_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("append") << true << QByteArray("old line\n");
    QTest::newRow("rewrite") << false << QByteArray();
}

void TestTplogMemo::logFileGetsTheBareMessages()
{
    QFETCH(bool, append);
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const QString path = dir.filePath("event.log");
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old line\n");
    existing.close();

    TplogMemo memo;
    // Stamps are switched on to show that they stay out of the file, where the bare message and a
    // newline are expected.
    memo.setIncDateTime(true);
    memo.setFileAppend(append);
    memo.setFileName(path);
    memo.openLogFile();
    QVERIFY(memo.logFileOpen());
    // NUL, bytes that are not UTF-8 and a carriage return must reach the file unchanged, although
    // the window writes some of them out as names. The length is given because the literal starts
    // with NUL.
    const QByteArray raw("\x00\x80\xFF\r", 4);
    memo.AddLine("HELLO");
    // Already on disk, before the window lays the line out.
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), before + "HELLO\n");
    memo.AddLine("");
    memo.AddLine(raw);
    // The same read handle is rewound and read again while the memo keeps the file open, so what
    // it finds has already left the memo's own buffers.
    log.seek(0);
    QCOMPARE(log.readAll(), before + "HELLO\n\n" + raw + "\n");
    QCOMPARE(memo.lineCount(), 3);

    memo.closeLogFile();
    memo.AddLine("window only");
    log.seek(0);
    QCOMPARE(log.readAll(), before + "HELLO\n\n" + raw + "\n");
}

void TestTplogMemo::bareLogFileNameLivesInConfigDir()
{
    TempConfig config;
    TplogMemo memo;
    memo.setFileName("ferrin.log");
    memo.openLogFile();
    memo.AddLine("kept");
    // The name was given without a directory, so the file is expected in the configuration
    // directory and not in the current one.
    QFile log(config.path() + "/ferrin.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("kept\n"));
}

void TestTplogMemo::writeErrorKeepsTheWindowLine_data()
{
    QTest::addColumn<bool>("fullDevice");
    // Accepts every open and fails every write.
    QTest::newRow("/dev/full") << true;
    // Fills up part way through a line: the write falls short before it fails.
    QTest::newRow("a disk that fills") << false;
}

void TestTplogMemo::writeErrorKeepsTheWindowLine()
{
    QFETCH(bool, fullDevice);
    // The device is missing on some systems, so only that row is skipped. The small disk row still
    // runs.
    if (fullDevice && !QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("needs a writable /dev/full");
    ErrorRecorder errors;
    SmallDisk disk;
    const QString path = fullDevice ? QStringLiteral("/dev/full") : disk.filePath("event.log");
    const QString reason =
        fullDevice ? QStringLiteral("No space left on device") : disk.fullReason();
    TplogMemo memo;
    memo.setFileName(path);
    memo.openLogFile();

    // 17 lines of 1000 bytes do not fit in 16 KiB; AddLine never raises.
    QStringList added;
    for (int i = 0; i < 20; ++i) {
        // The line number padded to 999 bytes makes 1000 with the newline, and the differing
        // starts let the file be matched line by line.
        const QByteArray line = QByteArray::number(i).leftJustified(999, '.');
        memo.AddLine(line);
        added.append(QString::fromLatin1(line));
    }
    QCOMPARE(memo.Lines(), added);
    // One report is expected although more lines follow the failed one: after the first error the
    // file is closed, and later lines go to the window only.
    QCOMPARE(errors.texts, QStringList{"Write error on event log file " + path + ": " + reason +
                                       ". No more lines go to the file until Re-start."});
    QVERIFY(!memo.logFileOpen());
    settle();
    QCOMPARE(shownLines(memo), memo.Lines());
    if (fullDevice)
        return;

    // The line that did not fit is taken back whole: none is left cut short.
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray kept = log.readAll();
    log.close();
    const qsizetype whole = kept.count('\n');
    QVERIFY(whole > 0);
    // Counting newlines gives the number of complete lines. The file must equal exactly that many
    // of the first lines, so a partial line left at the end would make the comparison fail.
    QCOMPARE(QString::fromLatin1(kept), added.mid(0, whole).join(u'\n') + u'\n');
    // Once there is room again, a retry (Re-start) brings the file back.
    QVERIFY(QFile::remove(path));
    // The file was removed to free its space, so the retry has to create it again under the same
    // name, and it then holds only the line added afterwards.
    memo.retryLogFile();
    QVERIFY(memo.logFileOpen());
    memo.AddLine("again");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("again\n"));
    // Still the single error from before: neither the retry nor the new line may report another.
    QCOMPARE(errors.texts.size(), 1);
}

// The cut counts characters: a byte each, or a character of UTF-8.
void TestTplogMemo::longLineShownCutButKeptWhole_data()
{
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    QByteArray bytes(1000 * 1000, 'x');
    bytes[0] = '\r';
    // The carriage return counts as one character although it is shown as four. One plus 1999
    // makes the 2000 shown, and 1,000,000 less 2000 leaves 998000.
    QTest::newRow("bytes") << bytes
                           << "<CR>" + QString(1999, u'x') + " \u2026 [998000 more characters]";
    QTest::newRow("two-byte UTF-8")
        << QByteArray("\xC3\xA9").repeated(3000)
        << QString(2000, QChar(0xE9)) + " \u2026 [1000 more characters]";
    // Each of these takes four bytes and two UTF-16 units, yet counts once: 2000 are shown and 500
    // remain. Cutting by units would stop after 1000 of them.
    QTest::newRow("four-byte UTF-8")
        << QByteArray("\xF0\x9F\x98\x80").repeated(2500)
        << QString::fromUcs4(U"\U0001F600").repeated(2000) + " \u2026 [500 more characters]";
    // Exactly 2000 characters are shown in full, with no ellipsis or count after them.
    QTest::newRow("exactly the longest")
        << QByteArray("\xC3\xA9").repeated(2000) << QString(2000, QChar(0xE9));
}

void TestTplogMemo::longLineShownCutButKeptWhole()
{
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    TempConfig config;
    TplogMemo memo;
    memo.setFileName("event.log");
    memo.openLogFile();
    memo.AddLine(msg);
    memo.AddLine("next");
    settle();

    QCOMPARE(shownLines(memo), (QStringList{shown, "next"}));
    QCOMPARE(memo.Lines(), (QStringList{QString::fromLatin1(msg), "next"}));
    QFile log(config.path() + "/event.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), msg + "\nnext\n");
}

void TestTplogMemo::unopenableLogFile()
{
    QTemporaryDir dir;
    // The directory "missing" is never created, so the open must fail.
    const QString path = dir.filePath("missing/event.log");
    TplogMemo memo;
    memo.setFileName(path);
    try {
        memo.openLogFile();
        QFAIL("opening a file in a missing directory succeeded");
    } catch (const PlatformError& e) {
        // Only the start is compared, because the reason after the colon comes from the operating
        // system and differs between platforms.
        QVERIFY2(e.message().startsWith("Cannot open event log file " + path + ": "),
                 qPrintable(e.message()));
    }
    QVERIFY(!memo.logFileOpen());
    // A failed open must leave the memo usable, with lines still going to the window.
    memo.AddLine("still logged");
    QCOMPARE(memo.Lines(), QStringList{"still logged"});
}

void TestTplogMemo::logFileOnAPipe_data()
{
    QTest::addColumn<bool>("reader");
    QTest::addColumn<bool>("append");
    QTest::newRow("nobody reads") << false << true;
    QTest::newRow("a reader, appending") << true << true;
    QTest::newRow("a reader, rewriting") << true << false;
}

// Opening a pipe for writing waits for a reader: without one the log must fail at once
// rather than hold up the program. With one, lines flow through it as into a file.
void TestTplogMemo::logFileOnAPipe()
{
    QFETCH(bool, reader);
    QFETCH(bool, append);
    QTemporaryDir dir;
    const QString path = dir.filePath("event.pipe");
    Fifo fifo(path, Fifo::Awaited::Reader);
    QVERIFY(fifo.isValid());
    // O_NONBLOCK lets the read end open at once although no writer exists yet, and it must be open
    // before openLogFile() looks for a reader. It also keeps the later read from hanging if
    // nothing was written.
    const int readEnd = reader ? ::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK) : -1;
    QCOMPARE(readEnd >= 0, reader);

    TplogMemo memo;
    memo.setFileName(path);
    memo.setFileAppend(append);
    QString error;
    try {
        memo.openLogFile();
    } catch (const PlatformError& e) {
        error = e.message();
    }
    QVERIFY(!fifo.rescued());
    if (!reader) {
        // This is the system text for ENXIO, which a non-blocking open for writing returns when a
        // pipe has no reader.
        QCOMPARE(error, "Cannot open event log file " + path + ": No such device or address");
        QVERIFY(!memo.logFileOpen());
        memo.AddLine("window only");
        QCOMPARE(memo.Lines(), QStringList{"window only"});
        return;
    }
    QCOMPARE(error, QString());
    QVERIFY(memo.logFileOpen());
    memo.AddLine("through the pipe");
    char buffer[64] = {};
    // Read straight after AddLine with no event loop in between, so the line must already be in
    // the pipe.
    const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    ::close(readEnd);
    // A failed read returns -1, which QByteArray would take as a request to measure the string
    // itself. Raising it to 0 gives an empty array and a plain mismatch.
    QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(got, 0))), QByteArray("through the pipe\n"));
}

int main(int argc, char** argv)
{
    // The system locale is read once at start-up: fix it before the application exists.
    qputenv("LC_ALL", "en_US.UTF-8");
    // The rows of dateTimeText build local times. UTC has no summer time, so none of them can fall
    // into a skipped or repeated hour.
    qputenv("TZ", "UTC");
    // A platform chosen from outside is respected; otherwise the offscreen one lets the window
    // tests run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestTplogMemo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tplogmemo.moc"

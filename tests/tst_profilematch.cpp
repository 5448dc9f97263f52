// Which rule takes a message: exact text, a regular expression over the whole message, bytes
// in hexadecimal; the captures each gives; the first in the file's order that holds; states
// and counts. A pathological expression against a 10 MB message gives up, said once, and the
// message goes on to the next rule.
#include "boundedregex.h"
#include "profile.h"
#include "profilesession.h"
#include "profiletext.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// "rule: reply|reply", or "unmatched" when no rule took it.
QString outcomeOf(const ProfileOutcome& outcome)
{
    QStringList replies;
    for (const ProfileReply& reply : outcome.replies)
        replies.append(QString::fromLatin1(reply.bytes.toPercentEncoding(" :|=,.?*{}")));
    return (outcome.taken() ? outcome.rule : QStringLiteral("unmatched")) + QStringLiteral(": ") +
           replies.join(QLatin1Char('|'));
}

const QByteArray Kinds = R"(
[[rule]]
name = "identify"
text = "*IDN?"
reply = "ACME"
[[rule]]
name = "escaped"
text = 'A\x02\r'
[[rule]]
name = "volt"
regex = '(\w+) (?<v>[0-9.]+)'
reply = "{1}={v}|{2}"
[[rule]]
name = "shortest first"
regex = 'a|ab'
[[rule]]
name = "byte"
regex = '\xE9'
[[rule]]
name = "utf8"
text = "é"
[[rule]]
name = "dot"
regex = 'L.F'
[[rule]]
name = "dot all"
regex = '(?s)L.F.*'
[[rule]]
name = "modbus"
hex = "01 03 ?? 0a"
reply = '{1}{0}'
[[rule]]
name = "first"
regex = 'twice'
[[rule]]
name = "second"
text = "twice"
)";

} // namespace

class TestProfileMatch : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("taken");

        QTest::newRow("exact text") << QByteArray("*IDN?") << "identify: ACME";
        QTest::newRow("more than the text") << QByteArray("*IDN? ") << "unmatched: ";
        QTest::newRow("another case") << QByteArray("*idn?") << "unmatched: ";
        QTest::newRow("text with escapes") << QByteArray("A\x02\r") << "escaped: ";
        QTest::newRow("numbered and named captures")
            << QByteArray("VOLT 3.3") << "volt: VOLT=3.3|3.3";
        // The whole message, not a part of it, at either end.
        QTest::newRow("part of the message") << QByteArray("VOLT 3.3V") << "unmatched: ";
        QTest::newRow("message after the part") << QByteArray(" VOLT 3.3") << "unmatched: ";
        QTest::newRow("an alternative's whole") << QByteArray("ab") << "shortest first: ";
        QTest::newRow("a byte as \\xNN") << QByteArray("\xE9") << "byte: ";
        QTest::newRow("UTF-8 as its bytes") << QByteArray("\xC3\xA9") << "utf8: ";
        QTest::newRow("dot and LF") << QByteArray("L\nF") << "dot all: ";
        QTest::newRow("dot") << QByteArray("L-F") << "dot: ";
        QTest::newRow("hex with a wildcard")
            << QByteArray("\x01\x03\x7F\x0A") << "modbus: %7F%01%03%7F%0A";
        QTest::newRow("hex, a byte differs") << QByteArray("\x01\x04\x7F\x0A") << "unmatched: ";
        QTest::newRow("hex, longer") << QByteArray("\x01\x03\x7F\x0A\x00", 5) << "unmatched: ";
        QTest::newRow("first in the file wins") << QByteArray("twice") << "first: ";
        QTest::newRow("nothing") << QByteArray() << "unmatched: ";
    }
    void kinds()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, taken);
        ProfileSession session(profileOf(Kinds));
        const ProfileOutcome outcome = session.take(message);
        QCOMPARE(outcomeOf(outcome), taken);
        QCOMPARE(outcome.answer, outcome.taken() ? ProfileAnswer::Ack : ProfileAnswer::Link);
    }

    // The same messages in turn: what each one's rule is, as states and counts move.
    void statesAndTimes_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<QByteArrayList>("messages");
        QTest::addColumn<QStringList>("taken");

        QTest::newRow("first N times")
            << QByteArray("[[rule]]\nname = \"once\"\ntext = \"A\"\ntimes = 1\n"
                          "[[rule]]\nname = \"twice\"\nregex = 'A|B'\ntimes = 2\n")
            << QByteArrayList{"A", "A", "B", "A", "B"}
            << QStringList{"once", "twice", "twice", "", ""};
        // A rule that holds but does not match is not counted.
        QTest::newRow("counted when it takes")
            << QByteArray("[[rule]]\nname = \"a\"\ntext = \"A\"\ntimes = 1\n")
            << QByteArrayList{"B", "B", "A", "A"} << QStringList{"", "", "a", ""};
        QTest::newRow("in some states")
            << QByteArray("states = [\"idle\", \"busy\"]\n"
                          "[[rule]]\nname = \"start\"\ntext = \"GO\"\nstates = [\"idle\"]\n"
                          "then = \"busy\"\n"
                          "[[rule]]\nname = \"stop\"\ntext = \"HALT\"\nstates = \"busy\"\n"
                          "then = \"idle\"\n"
                          "[[rule]]\nname = \"busy\"\ntext = \"GO\"\n")
            << QByteArrayList{"HALT", "GO", "GO", "HALT", "GO"}
            << QStringList{"", "start", "busy", "stop", "start"};
        QTest::newRow("a state that names none left out")
            << QByteArray("states = [\"idle\"]\n"
                          "[[rule]]\nname = \"never\"\ntext = \"A\"\nstates = [\"gone\"]\n")
            << QByteArrayList{"A"} << QStringList{""};
    }
    void statesAndTimes()
    {
        QFETCH(QByteArray, toml);
        QFETCH(QByteArrayList, messages);
        QFETCH(QStringList, taken);
        ProfileSession session(Profile::fromText(toml, QStringLiteral("test.toml")));
        QStringList rules;
        for (const QByteArray& message : messages)
            rules.append(session.take(message).rule);
        QCOMPARE(rules, taken);
    }

    // Whatever the pattern, a match ends; one that gave up is no match, said once, and the
    // message goes on to the next rule.
    void pathologicalPatterns_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("message");

        const QByteArray as(10'000'000, 'a');
        QTest::newRow("(a+)+$") << QByteArray("(a+)+$") << as + 'b';
        QTest::newRow("(a|aa)+b") << QByteArray("(a|aa)+b") << as;
        QTest::newRow("(.*)*x") << QByteArray("(.*)*x") << as;
        QTest::newRow("(.*a){12}") << QByteArray("(.*a){12}") << as + 'b';
        // Each step of these scans what is left of the message.
        QTest::newRow("a*(?=a*b)") << QByteArray("a*(?=a*b)") << as;
        QTest::newRow("(?:a(?=[^c]*$))*c") << QByteArray("(?:a(?=[^c]*$))*c") << as;
    }
    void pathologicalPatterns()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, message);
        const Profile profile = profileOf("[[rule]]\nname = \"slow\"\nregex = '" + pattern +
                                          "'\n[[rule]]\nname = \"after\"\nregex = '(?s).*'\n");
        ProfileSession session(profile);
        QElapsedTimer timer;
        timer.start();
        const ProfileOutcome outcome = session.take(message);
        qInfo("%s against %lld bytes: %.1f ms", pattern.constData(), qlonglong(message.size()),
              double(timer.nsecsElapsed()) / 1e6);
        QCOMPARE(outcome.rule, QStringLiteral("after"));
        QCOMPARE(outcome.notices.size(), 1);
        QVERIFY2(outcome.notices[0].startsWith(
                     QStringLiteral("slow: the regular expression gave up on a message of %1 "
                                    "bytes")
                         .arg(message.size())),
                 qPrintable(outcome.notices[0]));
        // Said once while the port is open, however often it gives up; again at the next
        // opening.
        QCOMPARE(session.take(message).notices, QStringList());
        QCOMPARE(ProfileSession(profile).take(message).notices.size(), 1);
    }

    // The bound is on steps times bytes: a pattern that needs few steps matches a long
    // message whole, and a short one may take many.
    void boundedYetWhole()
    {
        ProfileSession session(profileOf("[[rule]]\nname = \"data\"\n"
                                         "regex = '(?s)DATA (?<rest>.*[^x])'\nreply = \"{rest}\"\n"
                                         "[[rule]]\nname = \"list\"\n"
                                         "regex = '(?:[0-9]+,)*[0-9]+'\n"));
        const QByteArray data(1'000'000, 'd');
        const ProfileOutcome big = session.take("DATA " + data);
        QCOMPARE(big.rule, QStringLiteral("data"));
        QCOMPARE(big.replies.value(0).bytes.size(), data.size());
        QCOMPARE(big.notices, QStringList());
        QByteArray list;
        for (int i = 0; i < 200; ++i)
            list += QByteArray::number(i) + ',';
        QCOMPARE(session.take(list + "200").rule, QStringLiteral("list"));
        for (qsizetype length : {qsizetype(64), qsizetype(1000), qsizetype(65536),
                                 qsizetype(10'000'000), qsizetype(1) << 26})
            QVERIFY2(quint64(BoundedRegex::stepsFor(length)) * quint64(length) <=
                         quint64(1) << BoundedRegex::BudgetBits,
                     qPrintable(QString::number(length)));
        QCOMPARE(BoundedRegex::stepsFor(10), BoundedRegex::MaxSteps);
    }
};

QTEST_GUILESS_MAIN(TestProfileMatch)
#include "tst_profilematch.moc"

// A profile run on one opening of a port: properties set from captures and constants and
// added to, states moved, the answer and replies each message gets, what an unmatched one
// gets, timed sends falling due as time is said to go by, and each opening from the start.
#include "profile.h"
#include "profilesession.h"
#include "profiletext.h"

#include <QTest>

namespace {

QString repliesOf(const ProfileOutcome& outcome)
{
    QStringList replies;
    for (const ProfileReply& reply : outcome.replies) {
        QString text = QString::fromLatin1(reply.bytes.toPercentEncoding(" :|=,.?*$+-{}\""));
        if (reply.delayMs)
            text += QStringLiteral(" +%1ms").arg(reply.delayMs);
        replies.append(text);
    }
    return replies.join(QLatin1Char('|'));
}

// Runs the steps, each "MESSAGE" taken or "+MS" of time gone by: what each gives, as
// "rule: replies" (a timed send's too), "next MS" after time went by, and each notice.
QStringList run(ProfileSession& session, const QStringList& steps)
{
    QStringList said;
    const auto say = [&](const ProfileOutcome& outcome) {
        said.append((outcome.taken() ? outcome.rule : QStringLiteral("unmatched")) +
                    QStringLiteral(": ") + repliesOf(outcome));
        for (const QString& notice : outcome.notices)
            said.append(QStringLiteral("notice: ") + notice);
    };
    for (const QString& step : steps) {
        if (!step.startsWith(QLatin1Char('+'))) {
            say(session.take(step.toLatin1()));
            continue;
        }
        for (const ProfileOutcome& send : session.advance(step.mid(1).toLongLong()))
            say(send);
        said.append(QStringLiteral("next %1").arg(session.msToNextSend()));
    }
    return said;
}

const QByteArray Instrument = R"(
[frame]
end = "lf"
[properties]
volt = 0.0
[unmatched]
answer = "none"
reply = 'ERR unknown "{0}"\r\n'
[[rule]]
name = "identify"
text = "*IDN?"
reply = "ACME,SIM,1.0\r\n"
answer = "none"
[[rule]]
name = "set volt"
regex = 'VOLT (?<v>[0-9.]+)'
set = { volt = "{v}" }
answer = "none"
[[rule]]
name = "read volt"
text = "VOLT?"
reply = '{volt:.3f}\r\n'
answer = "none"
)";

} // namespace

Q_DECLARE_METATYPE(ProfileAnswer)

class TestProfileSession : public QObject
{
    Q_OBJECT

private slots:
    void steps_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("said");

        QTest::newRow("an instrument")
            << Instrument << QStringList{"*IDN?", "VOLT?", "VOLT 3.3", "VOLT?", "VOLT x"}
            << QStringList{"identify: ACME,SIM,1.0%0D%0A", "read volt: 0.000%0D%0A",
                           "set volt: ", "read volt: 3.300%0D%0A",
                           "unmatched: ERR unknown \"VOLT x\"%0D%0A"};
        // Every value is made from the properties as they were before the rule; the replies
        // see them after it.
        QTest::newRow("set and add")
            << QByteArray("[properties]\na = \"one\"\nb = \"two\"\nt = \"\"\nn = 0\nf = 0.5\n"
                          "[[rule]]\nname = \"swap\"\ntext = \"S\"\n"
                          "set = { a = \"{b}\", b = \"{a}\" }\nreply = \"{a} {b}\"\n"
                          "[[rule]]\nname = \"count\"\nregex = 'C(?<by>.*)'\n"
                          "set = { t = \"{by}\", f = 2 }\nadd = { n = 1, f = 0.25 }\n"
                          "reply = \"{n} {t} {f}\"\n")
            << QStringList{"C", "C-x", "S", "S"}
            << QStringList{"count: 1  2.25", "count: 2 -x 2.25", "swap: two one", "swap: one two"};
        // A number property keeps its value when what it is set to is none.
        QTest::newRow("no number")
            << QByteArray("[properties]\nv = 1.5\nn = 7\n[[rule]]\nname = \"set\"\n"
                          "regex = 'V(?<in>.*)'\nset = { v = \"{in}\", n = \"{in}\" }\n"
                          "reply = \"{v} {n}\"\n")
            << QStringList{"V2", "Vx", "Vy", "V2.5"}
            << QStringList{"set: 2 2",
                           "set: 2 2",
                           "notice: set: n holds whole numbers, and what it was set to is none; "
                           "it kept its value",
                           "notice: set: v holds numbers, and what it was set to is none; it "
                           "kept its value",
                           "set: 2 2",
                           "set: 2.5 2"};
        QTest::newRow("states move")
            << QByteArray("states = [\"idle\", \"busy\"]\n[properties]\nn = 0\n"
                          "[[rule]]\nname = \"start\"\ntext = \"GO\"\nstates = \"idle\"\n"
                          "then = \"busy\"\nreply = \"started\"\n"
                          "[[rule]]\nname = \"poll\"\ntext = \"?\"\nstates = \"busy\"\n"
                          "add = { n = 1 }\nreply = \"busy {n}\"\n"
                          "[unmatched]\nthen = \"idle\"\nreply = \"idle\"\n")
            << QStringList{"?", "GO", "?", "?", "x", "?"}
            << QStringList{"unmatched: idle", "start: started",  "poll: busy 1",
                           "poll: busy 2",    "unmatched: idle", "unmatched: idle"};
        QTest::newRow("replies and their delays")
            << QByteArray("[[rule]]\nname = \"r\"\ntext = \"A\"\n"
                          "reply = [\"one\", { text = \"two\", delay_ms = 250 }, "
                          "{ text = \"three\" }]\n")
            << QStringList{"A"} << QStringList{"r: one|two +250ms|three"};
        // Due each period from the opening; late, once and on its own phase.
        QTest::newRow("every second")
            << QByteArray("[properties]\nn = 0\n[[every]]\nname = \"fix\"\nms = 1000\n"
                          "add = { n = 1 }\nreply = '$GP{n:02d}*{xor8:from=1:to=-1}\\r\\n'\n")
            << QStringList{"+0", "+999", "+1", "+2500", "+499", "+1"}
            << QStringList{
                   "next 1000", "next 1", "fix: $GP01*16%0D%0A", "next 1000", "fix: $GP02*15%0D%0A",
                   "next 500",  "next 1", "fix: $GP03*14%0D%0A", "next 1000"};
        QTest::newRow("in the order they fall due")
            << QByteArray("[[every]]\nname = \"slow\"\nms = 300\nreply = \"s\"\n"
                          "[[every]]\nname = \"fast\"\nms = 200\nreply = \"f\"\n")
            << QStringList{"+350", "+250", "+1"}
            << QStringList{"fast: f", "slow: s",  "next 50", "fast: f",
                           "slow: s", "next 200", "next 199"};
        // One whose states do not hold is left out until its next period.
        QTest::newRow("in some states, and a number of times")
            << QByteArray("states = [\"idle\", \"busy\"]\n"
                          "[[rule]]\nname = \"go\"\ntext = \"GO\"\nthen = \"busy\"\n"
                          "[[every]]\nname = \"busy\"\nms = 100\nstates = [\"busy\"]\n"
                          "times = 2\nreply = \"b\"\n"
                          "[[every]]\nname = \"hello\"\nms = 50\ntimes = 1\nreply = \"hi\"\n"
                          "then = \"idle\"\n")
            << QStringList{"+100", "GO", "+99", "+1", "+100", "+100"}
            << QStringList{"hello: hi", "next 100", "go: ",    "next 1", "busy: b",
                           "next 100",  "busy: b",  "next -1", "next -1"};
        QTest::newRow("no timed sends")
            << QByteArray("[[rule]]\ntext = \"A\"\n") << QStringList{"+0", "+100000"}
            << QStringList{"next -1", "next -1"};
    }
    void steps()
    {
        QFETCH(QByteArray, toml);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        ProfileSession session(profileOf(toml));
        QCOMPARE(run(session, steps), said);
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<ProfileAnswer>("answer");
        QTest::addColumn<bool>("counts");

        QTest::newRow("a rule, ACK by default")
            << QByteArray("[[rule]]\ntext = \"M\"\n") << ProfileAnswer::Ack << true;
        QTest::newRow("a rule's NAK") << QByteArray("[[rule]]\ntext = \"M\"\nanswer = \"nak\"\n")
                                      << ProfileAnswer::Nak << false;
        QTest::newRow("a rule's none") << QByteArray("[[rule]]\ntext = \"M\"\nanswer = \"none\"\n")
                                       << ProfileAnswer::None << false;
        QTest::newRow("unmatched, the port's own")
            << QByteArray("[[rule]]\ntext = \"X\"\n") << ProfileAnswer::Link << false;
        QTest::newRow("unmatched, as the profile says")
            << QByteArray("[unmatched]\nanswer = \"ack\"\n") << ProfileAnswer::Ack << true;
    }
    void answers()
    {
        QFETCH(QByteArray, toml);
        QFETCH(ProfileAnswer, answer);
        QFETCH(bool, counts);
        ProfileSession session(profileOf(toml));
        const ProfileOutcome outcome = session.take("M");
        QCOMPARE(outcome.answer, answer);
        QCOMPARE(outcome.repliesCountForCountdown(), counts);
    }

    // Each opening starts from the beginning: state, properties, counts and the timed sends'
    // phase; a profile's sessions share nothing.
    void eachOpeningFromTheStart()
    {
        const Profile profile =
            profileOf("states = [\"a\", \"b\"]\n[properties]\nn = 0\n"
                      "[[rule]]\nname = \"once\"\ntext = \"M\"\ntimes = 1\nadd = { n = 1 }\n"
                      "then = \"b\"\n"
                      "[[every]]\nms = 100\nreply = \"{n}\"\n");
        ProfileSession first(profile);
        QCOMPARE(run(first, {"M", "M", "+150"}),
                 (QStringList{"once: ", "unmatched: ", "every 1: 1", "next 50"}));
        QCOMPARE(first.state(), QStringLiteral("b"));
        ProfileSession second(profile);
        QCOMPARE(second.state(), QStringLiteral("a"));
        QCOMPARE(second.property("n"), ProfileValue::integer(0));
        QCOMPARE(second.msToNextSend(), 100);
        QCOMPARE(run(second, {"M", "+100"}), (QStringList{"once: ", "every 1: 1", "next 100"}));
        QCOMPARE(first.property("n"), ProfileValue::integer(1));
    }
};

QTEST_GUILESS_MAIN(TestProfileSession)
#include "tst_profilesession.moc"

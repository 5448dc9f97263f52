// A profile file read and checked: a profile as meant loads without a word; each mistake is
// said once, where it is, with what is done instead, all of a file's at once and in its
// order; the framing a [frame] table gives, and the contradictions in one.
#include "profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The profile in a file of its own, as a user gives one.
Profile loaded(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("device.toml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    return Profile::load(path);
}

// Each mistake as "LINE:COLUMN: PROBLEM; TAKEN", without the file's path.
QStringList mistakesOf(const Profile& profile)
{
    QStringList lines;
    for (const ProfileMistake& mistake : profile.mistakes()) {
        if (mistake.file != profile.path())
            lines.append(QStringLiteral("in another file: ") + mistake.text());
        else
            lines.append(mistake.text().mid(mistake.file.size() + 1));
    }
    return lines;
}

} // namespace

class TestProfileLoad : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void aProfileAsMeant()
    {
        const Profile profile = loaded(m_dir, R"(# every key a profile takes
name = "ACME instrument"
states = ["idle", "busy"]

[frame]
end = "lf"
control_bytes_as_data = true
flow = "none"

[properties]
volt = 0.0
count = 0
mode = 'local\t'

[unmatched]
answer = "none"
reply = 'ERR "{0}"\r\n'
set = { mode = "unknown" }
add = { count = 1 }
then = "idle"

[[rule]]
name = "identify"
text = "*IDN?"
states = ["idle"]
times = 3
reply = ["ACME,SIM,1.0\r\n", { text = '{mode}\x06', delay_ms = 100 }]
answer = "none"

[[rule]]
regex = '^VOLT (?<v>[0-9.]+)$'
set = { volt = "{v}", count = 5 }
add = { volt = 0.5 }
then = "busy"
answer = "nak"

[[rule]]
hex = "01 03 ?? ??"
reply = '{0}{1:02X}{crc16_modbus:raw:le}'

[[every]]
name = "fix"
ms = 1000
states = "busy"
times = 2
reply = "$GPGGA,{count:04d}*{xor8:from=1:to=-1}\r\n"
set = { mode = "gps" }
add = { count = 1 }
then = "idle"
)");
        QCOMPARE(mistakesOf(profile), QStringList());
        QCOMPARE(profile.name(), QStringLiteral("ACME instrument"));
        QCOMPARE(profile.states(), (QStringList{"idle", "busy"}));
        QCOMPARE(profile.ruleCount(), 3);
        QCOMPARE(profile.timedSendCount(), 1);
        QCOMPARE(profile.frame().describe(),
                 QStringLiteral("messages end at LF, CR dropped; ACK, NAK and S are data; no flow "
                                "control"));
    }

    void mistakes_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("not TOML") << QByteArray("name = \"a\"\nrule = [1,\n")
                                  << QStringList{"2:12: not TOML: Error while parsing array: "
                                                 "encountered end-of-file; the port works as "
                                                 "without a profile"};
        QTest::newRow("a byte in a basic string")
            << QByteArray("[[rule]]\ntext = \"A\"\nreply = \"\\x03\"\n")
            << QStringList{"3:11: not TOML: Error while parsing string: escape sequence '\\x' is "
                           "not supported in TOML 1.0.0 and earlier (write a byte as '\\x03' in "
                           "single quotes, or \"\\\\x03\"); the port works as without a profile"};
        QTest::newRow("unknown keys, anywhere")
            << QByteArray("nmae = 1\n[frame]\nspeed = 9600\n[unmatched]\nextra = 1\n"
                          "[[rule]]\ntext = \"A\"\nrepyl = \"x\"\nreply = [{ text = \"a\", "
                          "dely = 5 }]\n[[every]]\nms = 5\nanswer = \"ack\"\n")
            << QStringList{
                   "1:1: unknown key \"nmae\" in the profile (it takes name, states, properties, "
                   "frame, unmatched, rule, every); ignored",
                   "3:1: unknown key \"speed\" in [frame] (it takes end, idle_ms, "
                   "control_bytes_as_data, flow); ignored",
                   "5:1: unknown key \"extra\" in [unmatched] (it takes answer, reply, set, add, "
                   "then); ignored",
                   "8:1: unknown key \"repyl\" in a [[rule]] (it takes name, text, regex, hex, "
                   "states, times, reply, answer, set, add, then); ignored",
                   "9:24: unknown key \"dely\" in a reply (it takes text, delay_ms); ignored",
                   "12:1: unknown key \"answer\" in an [[every]] (it takes name, ms, states, "
                   "times, reply, set, add, then); ignored"};
        QTest::newRow("a regular expression that does not compile")
            << QByteArray("[[rule]]\nregex = '^VOLT (?<v>[0-9.]+$'\n[[rule]]\nregex = 'a{2,1}'\n")
            << QStringList{"2:9: regex does not compile: missing closing parenthesis at offset 19 "
                           "of the pattern; the rule is left out",
                           "4:9: regex does not compile: numbers out of order in {} quantifier at "
                           "offset 5 of the pattern; the rule is left out"};
        QTest::newRow("hexadecimal that does not read")
            << QByteArray("[[rule]]\nhex = \"01 0\"\n[[rule]]\nhex = \"0g\"\n")
            << QStringList{"2:7: hex does not read: an odd number of digits (bytes are two "
                           "hexadecimal digits each, or ?? for any); the rule is left out",
                           "4:7: hex does not read: \"0g\" is no byte (bytes are two hexadecimal "
                           "digits, or ?? for any); the rule is left out"};
        QTest::newRow("a rule's match")
            << QByteArray("[[rule]]\nname = \"r\"\n[[rule]]\ntext = \"a\"\nhex = \"01\"\n"
                          "[[rule]]\ntext = 1\n[[rule]]\nname = \"\"\ntext = \"b\"\n")
            << QStringList{"1:1: the rule \"r\" has no text, regex or hex to match; the rule is "
                           "left out",
                           "3:1: the rule \"rule 2\" has more than one of text, regex and hex; "
                           "the rule is left out",
                           "7:8: text is a whole number, not a string; the rule is left out",
                           "9:8: the name is empty; named rule 4, by its place"};
        QTest::newRow("names a reply does not have")
            << QByteArray("[properties]\nvolt = 1.0\n[[rule]]\nregex = '^V(?<v>.*)$'\n"
                          "reply = \"{volts} {v} {2}\"\n[unmatched]\nreply = \"{1}\"\n"
                          "[[every]]\nms = 10\nreply = \"{0}\"\n")
            << QStringList{"5:9: {volts}: no capture or property named volts; left in the reply "
                           "as written",
                           "5:9: {2}: no capture 2 (the match has 1); left in the reply as written",
                           "7:9: {1}: no capture 1 (the match has 0); left in the reply as written",
                           "10:9: {0}: a timed send has no message to capture; left in the reply "
                           "as written"};
        QTest::newRow("unknown checksum")
            << QByteArray("[[rule]]\ntext = \"A\"\nreply = '*{crc8:hex}{crc32:raw:big}'\n")
            << QStringList{"3:9: {crc8:hex}: no checksum crc8 (there are sum8, xor8, lrc8, "
                           "crc16_modbus, crc16_ccitt_false, crc32); left in the reply as written",
                           "3:9: {crc32:raw:big}: \"big\" is no option of a checksum (it takes hex "
                           "or raw, be or le, from=N, to=N); left in the reply as written"};
        QTest::newRow("states")
            << QByteArray("states = [\"idle\", \"idle\", 3]\n[[rule]]\ntext = \"A\"\n"
                          "states = [\"busy\", \"idle\"]\nthen = \"bsy\"\n")
            << QStringList{"1:19: the state \"idle\" again; ignored",
                           "1:27: a state's name is a string, not empty; ignored",
                           "4:11: no state \"busy\" (there are idle); left out of the states it "
                           "holds in",
                           "5:8: no state \"bsy\" (there are idle); the state stays as it is"};
        QTest::newRow("no states at all")
            << QByteArray("[[rule]]\ntext = \"A\"\nstates = \"idle\"\nthen = \"busy\"\n")
            << QStringList{"3:10: no state \"idle\" (the profile names none in states = [...]); "
                           "left out of the states it holds in",
                           "4:8: no state \"busy\" (the profile names none in states = [...]); the "
                           "state stays as it is"};
        QTest::newRow("properties")
            << QByteArray("[properties]\ncrc32 = 1\n2x = 3\nflag = true\nn = 1\nt = \"a\"\n"
                          "[[rule]]\ntext = \"A\"\nset = { n = 2.5, t = 3, w = 1 }\n"
                          "add = { n = 0.5, t = 1 }\nreply = '{t:.2f}'\n")
            << QStringList{
                   "2:1: crc32 is the name of a checksum; ignored",
                   "3:1: \"2x\" is no property name (letters, digits and _, not first a digit); "
                   "ignored",
                   "4:8: the property flag is true or false; a property holds a number or a "
                   "string; ignored",
                   "9:13: n holds whole numbers; it cannot be set to a number with a fraction; "
                   "ignored",
                   "9:22: t holds text; it cannot be set to a whole number; ignored",
                   "9:25: no property w (properties are given in [properties]); ignored",
                   "10:13: n holds whole numbers; a number with a fraction cannot be added to "
                   "it; ignored",
                   "10:22: t holds text; a whole number cannot be added to it; ignored",
                   "11:9: {t:.2f}: t holds text, and the format wants a number; left in the "
                   "reply as written"};
        QTest::newRow("values of the wrong kind")
            << QByteArray("[[rule]]\ntext = \"A\"\nanswer = \"yes\"\ntimes = 0\n"
                          "reply = [{ txt = \"a\" }, 3, { text = \"b\", delay_ms = -1 }]\n"
                          "[[every]]\nreply = \"x\"\n[[every]]\nms = 1.5\n")
            << QStringList{
                   "3:10: answer is \"yes\" (it is ack, nak or none); answered with ACK",
                   "4:9: times must be a whole number from 1 up, not 0; it holds every time",
                   "5:10: a reply's table has no string text = \"...\"; the reply is left out",
                   "5:25: a reply is a string or a table { text = \"...\", delay_ms = N }, not a "
                   "whole number; the reply is left out",
                   "5:53: delay_ms must be a whole number from 0 to 2147483647, not -1; sent at "
                   "once",
                   "6:1: the timed send \"every 1\" has no ms, how often it sends; the timed send "
                   "is left out",
                   "9:6: ms must be a whole number from 1 to 2147483647, not a number with a "
                   "fraction; the timed send is left out"};
        QTest::newRow("tables that are none")
            << QByteArray("rule = 3\nevery = [1]\nframe = \"lf\"\n")
            << QStringList{"1:8: rule is a whole number; each is a table of its own, [[rule]]; "
                           "ignored",
                           "2:10: an item of every is a whole number, not a table; ignored",
                           "3:9: frame is a string, not a table; ignored"};
        QTest::newRow("escapes in a text to match")
            << QByteArray("[[rule]]\ntext = 'A\\q'\n")
            << QStringList{"2:8: \"\\q\" is no escape (there are \\r, \\n, \\t, \\\\ and \\xNN); "
                           "kept as written"};
        // Read section by section, said in the file's order.
        QTest::newRow("in the file's order")
            << QByteArray("[[rule]]\ntext = \"A\"\nreply = \"{n}\"\n[frame]\nflow = \"rts\"\n"
                          "[properties]\n3 = 1\n")
            << QStringList{"3:9: {n}: no capture or property named n; left in the reply as "
                           "written",
                           "5:8: flow is \"rts\" (it is xonxoff or none); XON/XOFF",
                           "7:1: \"3\" is no property name (letters, digits and _, not first a "
                           "digit); ignored"};
    }
    void mistakes()
    {
        QFETCH(QByteArray, toml);
        QFETCH(QStringList, expected);
        QCOMPARE(mistakesOf(loaded(m_dir, toml)), expected);
    }

    void frames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QStringList>("expected");

        const QString asWithout =
            QStringLiteral("messages end at CR, LF dropped; ACK, NAK and S by name; XON/XOFF");
        QTest::newRow("none given") << QByteArray() << asWithout << QStringList();
        QTest::newRow("cr") << QByteArray("end = \"cr\"") << asWithout << QStringList();
        QTest::newRow("lf") << QByteArray("end = \"lf\"")
                            << "messages end at LF, CR dropped; ACK, NAK and S by name; XON/XOFF"
                            << QStringList();
        QTest::newRow("crlf") << QByteArray("end = \"crlf\"")
                              << "messages end at CR LF; ACK, NAK and S by name; XON/XOFF"
                              << QStringList();
        QTest::newRow("a byte as text")
            << QByteArray("end = '\\x03'\ncontrol_bytes_as_data = true")
            << "messages end at 0x03; ACK, NAK and S are data; XON/XOFF" << QStringList();
        QTest::newRow("a byte as a number") << QByteArray("end = 0x3B")
                                            << "messages end at \";\"; ACK, NAK and S by name; "
                                               "XON/XOFF"
                                            << QStringList();
        QTest::newRow("an idle gap")
            << QByteArray("idle_ms = 5\ncontrol_bytes_as_data = true\nflow = \"none\"")
            << "messages end after 5 ms without a byte; ACK, NAK and S are data; no flow control"
            << QStringList();
        QTest::newRow("XON ends nothing the line takes")
            << QByteArray("end = 0x11\ncontrol_bytes_as_data = true") << QString()
            << QStringList{"2:7: end is XON, which XON/XOFF flow control takes off the line "
                           "(flow = \"none\" leaves it); messages end at CR"};
        QTest::newRow("XOFF without flow control")
            << QByteArray("end = 0x13\nflow = \"none\"")
            << "messages end at 0x13; ACK, NAK and S by name; no flow control" << QStringList();
        QTest::newRow("ACK ends nothing the link takes")
            << QByteArray("end = 0x06") << "messages end at 0x06; ACK, NAK and S are data; XON/XOFF"
            << QStringList{"2:7: end is ACK, which the link takes as the peer's answer unless "
                           "control_bytes_as_data = true; ACK, NAK and S are taken as data"};
        QTest::newRow("Port 2's poll")
            << QByteArray("end = \"S\"\ncontrol_bytes_as_data = false")
            << "messages end at \"S\"; ACK, NAK and S are data; XON/XOFF"
            << QStringList{"2:7: end is \"S\", which the link takes as Port 2's poll unless "
                           "control_bytes_as_data = true; ACK, NAK and S are taken as data"};
        QTest::newRow("a gap and an end")
            << QByteArray("end = \"lf\"\nidle_ms = 5")
            << "messages end at LF, CR dropped; ACK, NAK and S by name; XON/XOFF"
            << QStringList{"3:11: idle_ms and end contradict each other: a message ends at a byte "
                           "or after a gap, not both; idle_ms is left out"};
        QTest::newRow("values that are none")
            << QByteArray("end = \"cr lf\"\nidle_ms = 0\nflow = \"rts\"\n"
                          "control_bytes_as_data = 1")
            << asWithout
            << QStringList{"2:7: end is \"cr lf\" (it is cr, lf, crlf, or one byte: '\\x03' or "
                           "0x03); messages end at CR",
                           "3:11: idle_ms must be a whole number from 1 to 60000, not 0; messages "
                           "end at CR",
                           "4:8: flow is \"rts\" (it is xonxoff or none); XON/XOFF",
                           "5:25: control_bytes_as_data must be true or false, not a whole "
                           "number; ACK, NAK and S by name"};
        QTest::newRow("more than one byte") << QByteArray("end = '\\x03\\x04'") << asWithout
                                            << QStringList{"2:7: end is \"\\x03\\x04\" (it is cr, "
                                                           "lf, crlf, or one byte: '\\x03' or "
                                                           "0x03); messages end at CR"};
    }
    void frames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, framing);
        QFETCH(QStringList, expected);
        const Profile profile = loaded(m_dir, "[frame]\n" + frame + "\n");
        QCOMPARE(mistakesOf(profile), expected);
        if (!framing.isEmpty())
            QCOMPARE(profile.frame().describe(), framing);
    }

    // A file that is no profile file is said as the file, and the port goes without one.
    void theFileItself()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.toml"));
        QCOMPARE(Profile::load(missing).mistakes().value(0).text(),
                 missing + ": no such file; the port works as without a profile");
        QCOMPARE(Profile::load(m_dir.path()).mistakes().value(0).text(),
                 m_dir.path() + ": not a plain file; the port works as without a profile");
        const Profile large = loaded(m_dir, "# " + QByteArray(Profile::MaxFileBytes, 'x'));
        QCOMPARE(large.mistakes().value(0).text(),
                 large.path() + ": larger than 1048576 bytes; the port works as without a profile");
        const Profile empty = loaded(m_dir, "");
        QCOMPARE(empty.mistakes(), QList<ProfileMistake>());
        QCOMPARE(empty.ruleCount(), 0);
        QVERIFY(empty.frame().isDefault());
        // The file's name in each line, as the line says it.
        const Profile named = Profile::fromText("x = 1\n", QStringLiteral("lab/acme.toml"));
        QCOMPARE(named.mistakes().value(0).text(),
                 QStringLiteral("lab/acme.toml:1:1: unknown key \"x\" in the profile (it takes "
                                "name, states, properties, frame, unmatched, rule, every); "
                                "ignored"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestProfileLoad)
#include "tst_profileload.moc"

// A reply's text as it goes out: escapes, captures, properties in their formats, and each
// checksum over the bytes before it, against the catalogue's check values and a real NMEA
// sentence; a mistake in a text is said and the text kept as written.
#include "checksum.h"
#include "replytemplate.h"

#include <QTest>

namespace {

// The captures of "VOLT 3.3" matched by ^VOLT (?<v>[0-9.]+)$, with a second, unset group.
const QList<QByteArray> Captures{"VOLT 3.3", "3.3", ""};

TemplateNames names()
{
    TemplateNames names;
    names.captures = 2;
    names.captureNames = {{"v", 1}, {"w", 2}};
    names.properties = {"volt", "n", "big", "mode", "neg"};
    names.propertyKinds = {ProfileValue::Kind::Float, ProfileValue::Kind::Integer,
                           ProfileValue::Kind::Integer, ProfileValue::Kind::Text,
                           ProfileValue::Kind::Integer};
    return names;
}

const QList<ProfileValue> Properties{ProfileValue::real(3.3), ProfileValue::integer(7),
                                     ProfileValue::integer(255), ProfileValue::text("remote"),
                                     ProfileValue::integer(-42)};

QByteArray formatted(const QByteArray& text, QStringList* problems = nullptr,
                     QStringList* notices = nullptr, const QList<QByteArray>& captures = Captures)
{
    QStringList parseProblems;
    QStringList formatNotices;
    const QByteArray out = ReplyTemplate::parse(text, names(), parseProblems)
                               .format(captures, Properties, formatNotices);
    if (problems)
        *problems = parseProblems;
    else if (!parseProblems.isEmpty())
        qWarning() << parseProblems;
    if (notices)
        *notices = formatNotices;
    return out;
}

} // namespace

class TestReplyFormat : public QObject
{
    Q_OBJECT

private slots:
    void checkValues_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint32>("value");
        // Each checksum of "123456789", as the CRC catalogue gives them.
        QTest::newRow("sum8") << QByteArray("sum8") << quint32(0xDD);
        QTest::newRow("xor8") << QByteArray("xor8") << quint32(0x31);
        QTest::newRow("lrc8") << QByteArray("lrc8") << quint32(0x23);
        QTest::newRow("CRC-16/MODBUS") << QByteArray("crc16_modbus") << quint32(0x4B37);
        QTest::newRow("CRC-16/CCITT-FALSE") << QByteArray("crc16_ccitt_false") << quint32(0x29B1);
        QTest::newRow("CRC-32") << QByteArray("crc32") << quint32(0xCBF43926);
    }
    void checkValues()
    {
        QFETCH(QByteArray, name);
        QFETCH(quint32, value);
        const std::optional<Checksum::Kind> kind = Checksum::byName(name);
        QVERIFY(kind);
        QCOMPARE(Checksum::of(*kind, "123456789"), value);
        QCOMPARE(Checksum::name(*kind), name);
    }

    void formats_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("escapes") << QByteArray(R"(A\r\n\t\\\x03\xe9\xFF)")
                                 << QByteArray("A\r\n\t\\\x03\xE9\xFF");
        // What TOML's own escapes made is bytes already; an escaped brace is no placeholder.
        QTest::newRow("bytes as given")
            << QByteArray("\x01\r\xC3\xA9\\x7B1}") << QByteArray("\x01\r\xC3\xA9{1}");
        QTest::newRow("braces") << QByteArray("{{1} {{{1}} }") << QByteArray("{1} {3.3} }");
        QTest::newRow("captures") << QByteArray("[{0}|{1}|{v}|{2}|{w}]")
                                  << QByteArray("[VOLT 3.3|3.3|3.3||]");
        QTest::newRow("properties as they are")
            << QByteArray("{volt} {n} {mode} {neg}") << QByteArray("3.3 7 remote -42");
        QTest::newRow("fixed and exponent")
            << QByteArray("{volt:.3f} {volt:8.2f}| {volt:e} {big:.1E} {volt:g}")
            << QByteArray("3.300     3.30| 3.300000e+00 2.6E+02 3.3");
        QTest::newRow("whole numbers")
            << QByteArray("{n:04d} {big:02X} {big:x} {n:o} {n:d} {volt:d} {neg:05d} {neg:X}")
            << QByteArray("0007 FF ff 7 7 3 -0042 -2A");
        QTest::newRow("signs and alignment")
            << QByteArray("{n:+d} {n: d} {neg:+d} [{n:-4d}] [{n:4}] [{mode:8s}] [{mode:-8}] "
                          "[{mode:.3s}]")
            << QByteArray("+7  7 -42 [7   ] [   7] [  remote] [remote  ] [rem]");
        QTest::newRow("a capture as a number")
            << QByteArray("{v:.2f} {1:05.1f} {v:d}") << QByteArray("3.30 003.3 3");
        // NMEA's checksum is over the bytes between $ and *.
        QTest::newRow("NMEA")
            << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*"
                          "{xor8:from=1:to=-1}\\r\\n")
            << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
        // Modbus sends its CRC low byte first.
        QTest::newRow("Modbus request")
            << QByteArray(R"(\x01\x03\x00\x00\x00\x01{crc16_modbus:raw:le})")
            << QByteArray("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
        QTest::newRow("hex, either order")
            << QByteArray("123456789{crc16_ccitt_false:hex} {crc32:le:to=9}")
            << QByteArray("12345678929B1 2639F4CB");
        QTest::newRow("raw, either order")
            << QByteArray("123456789{crc32:raw}") << QByteArray("123456789\xCB\xF4\x39\x26");
        QTest::newRow("raw, low byte first")
            << QByteArray("123456789{crc32:raw:le}") << QByteArray("123456789\x26\x39\xF4\xCB");
        QTest::newRow("over the bytes a checksum wrote")
            << QByteArray("A{xor8:raw}{xor8:raw}") << QByteArray("A\x41\x00", 3);
        QTest::newRow("over the formatted bytes")
            << QByteArray("{0}{sum8:from=5}") << QByteArray("VOLT 3.394");
        QTest::newRow("counted back")
            << QByteArray("abc{sum8:from=-2:to=-1}") << QByteArray("abc62");
        QTest::newRow("past either end")
            << QByteArray("ab{sum8:from=9}{sum8:from=-9:to=99}") << QByteArray("ab0023");
    }
    void formats()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QStringList problems;
        QCOMPARE(formatted(text, &problems), bytes);
        QCOMPARE(problems, QStringList());
    }

    // Each mistake said; what it names wrongly is written as it stands.
    void mistakes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");

        QTest::newRow("no such name") << QByteArray("V={volts}") << QByteArray("V={volts}")
                                      << "{volts}: no capture or property named volts";
        QTest::newRow("no such capture")
            << QByteArray("{3}") << QByteArray("{3}") << "{3}: no capture 3 (the match has 2)";
        QTest::newRow("no such checksum")
            << QByteArray("*{crc8:hex}") << QByteArray("*{crc8:hex}")
            << "{crc8:hex}: no checksum crc8 (there are sum8, xor8, lrc8, crc16_modbus, "
               "crc16_ccitt_false, crc32)";
        QTest::newRow("no such option")
            << QByteArray("{crc32:hex:big}") << QByteArray("{crc32:hex:big}")
            << "{crc32:hex:big}: \"big\" is no option of a checksum (it takes hex or raw, be or "
               "le, from=N, to=N)";
        QTest::newRow("no format")
            << QByteArray("{n:4q}") << QByteArray("{n:4q}")
            << "{n:4q}: \"4q\" is no format (a format is like .3f, 04d or 02X, a width up to 64 "
               "and a precision up to 32)";
        QTest::newRow("too wide") << QByteArray("{n:65d}") << QByteArray("{n:65d}")
                                  << "{n:65d}: \"65d\" is no format (a format is like .3f, 04d "
                                     "or 02X, a width up to 64 and a precision up to 32)";
        QTest::newRow("a whole number's precision")
            << QByteArray("{n:.2d}") << QByteArray("{n:.2d}")
            << "{n:.2d}: \".2d\": a whole number takes no precision";
        QTest::newRow("text as a number")
            << QByteArray("{mode:.2f}") << QByteArray("{mode:.2f}")
            << "{mode:.2f}: mode holds text, and the format wants a number";
        QTest::newRow("empty braces") << QByteArray("{}") << QByteArray("{}")
                                      << "{}: no name, number or checksum in braces (a brace is "
                                         "written {{)";
        QTest::newRow("unclosed") << QByteArray("a{n") << QByteArray("a{n")
                                  << "no } closes the { at byte 2 (a brace is written {{)";
        QTest::newRow("no escape") << QByteArray(R"(\q)") << QByteArray(R"(\q)")
                                   << R"("\q" is no escape (there are \r, \n, \t, \\ and \xNN))";
        QTest::newRow("half a byte") << QByteArray(R"(\x4)") << QByteArray(R"(\x4)")
                                     << R"("\x4" is no byte (\x takes two hexadecimal digits))";
        QTest::newRow("lone backslash") << QByteArray("a\\") << QByteArray("a\\")
                                        << R"(a lone \ at the end (a backslash is written \\))";
    }
    void mistakes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        QStringList problems;
        QCOMPARE(formatted(text, &problems), bytes);
        QCOMPARE(problems, QStringList{problem});
    }

    // A capture is whatever the message held: one that is no number is written as it came.
    void captureThatIsNoNumber()
    {
        QStringList notices;
        QCOMPARE(formatted("[{1:.2f}]", nullptr, &notices, {"VOLT x", "x"}), QByteArray("[x]"));
        QCOMPARE(notices, QStringList{"capture 1 is no number where its format wants one; "
                                      "written as it is"});
    }

    // A timed send has no message: naming a capture there is a mistake.
    void noMessageNoCaptures()
    {
        TemplateNames timed = names();
        timed.captures = -1;
        timed.captureNames.clear();
        QStringList problems;
        ReplyTemplate::parse("{0}{n}", timed, problems);
        QCOMPARE(problems, QStringList{"{0}: a timed send has no message to capture"});
    }
};

QTEST_GUILESS_MAIN(TestReplyFormat)
#include "tst_replyformat.moc"

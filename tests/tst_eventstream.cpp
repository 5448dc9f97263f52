// Each link event as its line of JSON: the field names and values a test job reads back.
#include "eventstream.h"
#include "qtmessageline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The offset of 3600 seconds is one hour east, so the expected lines end their time in +01:00
// whatever zone the machine is in.
const QDateTime kWhen(QDate(2026, 12, 15), QTime(16, 5, 3, 123), Qt::OffsetFromUTC, 3600);

// Empty braces give the fields that a row does not set their defaults, so expected lines hold no
// leftover values.
LinkEvent eventOf(LinkEvent::Kind kind, int port)
{
    LinkEvent e{};
    e.kind = kind;
    e.port = port;
    return e;
}

LinkEvent message(const QByteArray& bytes)
{
    LinkEvent e = eventOf(LinkEvent::Kind::MessageReceived, 1);
    e.bytes = bytes;
    return e;
}

LinkEvent withAnswer(LinkEvent::Kind kind, const QByteArray& answer)
{
    LinkEvent e = eventOf(kind, 2);
    e.answer = answer;
    return e;
}

LinkEvent withCom(LinkEvent::Kind kind, int com)
{
    LinkEvent e = eventOf(kind, 1);
    e.com = com;
    return e;
}

LinkEvent said(LinkEvent::Kind kind, int port, const QString& text, const QString& cause)
{
    LinkEvent e = eventOf(kind, port);
    e.text = text;
    e.cause = cause;
    return e;
}

LinkEvent error(const QString& text, const QString& cause)
{
    return said(LinkEvent::Kind::Error, 0, text, cause);
}

// Messages whose text is hard to get right: escapes, what is and is not UTF-8, byte order
// marks.
void addMessageRows()
{
    // Two tests share these rows, and both fetch this one column.
    QTest::addColumn<QByteArray>("bytes");
    // The literal is split because a hex escape takes in every hex digit after it, and the b of
    // "bom" is one. A decoder that treats a leading mark as a signature would drop these three
    // bytes; the reader must get them back.
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf"
                                                         "bom");
    QTest::newRow("byte order mark inside") << QByteArray("a\xef\xbb\xbf"
                                                          "b");
    // U+FFFE and U+FFFF are valid UTF-8 although they are no characters.
    QTest::newRow("noncharacters") << QByteArray("\xef\xbf\xbe\xef\xbf\xbf");
    // U+2028, a line break to some readers but an ordinary character in JSON.
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                  "b");
    // U+1F600 takes four bytes in UTF-8 and a surrogate pair in a QString, so both halves must
    // survive together.
    QTest::newRow("outside the basic plane") << QByteArray("\xf0\x9f\x98\x80");
    // The length is given because the array would otherwise end at the NUL.
    QTest::newRow("DEL and NUL") << QByteArray("a\x7f\x00z", 4);
    // UTF-8 allows only the shortest form of a character, so these two bytes are no NUL and cannot
    // be returned as text.
    QTest::newRow("overlong NUL") << QByteArray("\xc0\x80");
    // U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    // The first two bytes of a three-byte character, with the message ending before the third.
    QTest::newRow("cut short") << QByteArray("ok\xe2\x82");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("quotes and backslashes") << QByteArray(R"(say "hi" \ \\n \u0041 /)");
    QByteArray controls;
    // Bytes 0x00 to 0x1F, the ones that JSON does not allow unescaped in a string.
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    QTest::newRow("every control byte") << controls + '\x7f';
    QTest::newRow("DEL alone") << QByteArray("\x7f");
    QTest::newRow("byte order mark alone") << QByteArray("\xef\xbb\xbf");
    QTest::newRow("byte order mark last") << QByteArray("end\xef\xbb\xbf");
    QTest::newRow("two marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf");
    // The mark is valid but 0xFF never occurs in UTF-8, so the message as a whole is not text, and
    // the mark must survive that path too.
    QTest::newRow("mark's bytes, not UTF-8") << QByteArray("\xef\xbb\xbf\xff");
    QTest::newRow("replacement character") << QByteArray("\xef\xbf\xbd");
    QTest::newRow("C1 controls as UTF-8") << QByteArray("\xc2\x80\xc2\x9f");
    // U+10FFFF is the highest code point; the row after it encodes 0x110000, one too many, in the
    // same four-byte form.
    QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf");
    QTest::newRow("past the last code point") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("five-byte form") << QByteArray("\xf8\x88\x80\x80\x80");
    // A two-byte spelling of '/', 0x2F. The next two rows spell the same character in three and
    // four bytes.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
    QTest::newRow("overlong in three bytes") << QByteArray("\xe0\x80\xaf");
    QTest::newRow("overlong in four bytes") << QByteArray("\xf0\x80\x80\xaf");
    // U+D7FF is valid, while the next code point, U+D800, is not.
    QTest::newRow("last before surrogates") << QByteArray("\xed\x9f\xbf");
    // The halves D83D and DE00 encoded one by one. Together they mean U+1F600 in UTF-16, but in
    // UTF-8 that character has to be a single four-byte sequence.
    QTest::newRow("surrogate pair as UTF-8") << QByteArray("\xed\xa0\xbd\xed\xb8\x80");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z");
    // Split for the same reason as above: A is a hex digit and would join the escape.
    QTest::newRow("cut short before ASCII") << QByteArray("\xe2\x82"
                                                          "A");
    // 0xE9 followed by a quote is not UTF-8, so this checks that quotes, the carriage return and
    // the backslash are escaped on the Latin-1 path as well.
    QTest::newRow("Latin-1 with escapes") << QByteArray("\"caf\xe9\"\r\\");
    QByteArray every;
    // The counter is an int because a char cannot reach 256, and the loop would not end.
    for (int c = 0; c < 256; ++c)
        every += char(c);
    QTest::newRow("every byte") << every;
    // Long enough to go to the writer on its own.
    QByteArray mixed(300 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The array
    // starts uninitialised and is filled in full before it is read.
    QRandomGenerator random(26);
    for (char& c : mixed)
        c = char(random.bounded(256));
    QTest::newRow("long, mixed bytes") << mixed;
    // 80000 times four bytes is 320000, long like the row before it but valid UTF-8 throughout.
    QTest::newRow("long, four-byte characters") << QByteArray("\xf0\x9f\x98\x80").repeated(80000);
}

} // namespace

// Has to stand outside the namespace; it lets LinkEvent be a data column.
Q_DECLARE_METATYPE(LinkEvent)

class TestEventStream : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void messageBytesComeBackExactly_data();
    void messageBytesComeBackExactly();
    void messageLineAsQtWritesIt_data();
    void messageLineAsQtWritesIt();
    void timeText_data();
    void timeText();
    void droppedLine();
    void recordWaitsForTheEventLoop();
    void longLineIsWrittenOnItsOwn();
};

void TestEventStream::line_data()
{
    using Kind = LinkEvent::Kind;
    QTest::addColumn<LinkEvent>("event");
    QTest::addColumn<QByteArray>("fields");
    auto bareLine = [](const char* name) {
        return QByteArray(R"({"event":")") + name +
               R"(","port":2,"time":"2026-12-15T16:05:03.123+01:00"})" + "\n";
    };
    // Keys come in alphabetical order: that is how the JSON writer puts them.
    QTest::newRow("plain text") << message("HELLO")
                                << QByteArray(R"({"event":"message","port":1,"text":"HELLO",)"
                                              R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                              "\n");
    QTest::newRow("UTF-8 text") << message("Gr\xc3\xbc\xc3\x9f"
                                           "e")
                                << QByteArray(R"({"event":"message","port":1,"text":"Grüße",)"
                                              R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                              "\n");
    QTest::newRow("control bytes get hex")
        << message(QByteArray("A\x1b\x00"
                              "B",
                              4))
        << QByteArray(R"({"event":"message","hex":"411b0042","port":1,"text":"A\u001b\u0000B",)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    QTest::newRow("DEL gets hex") << message("a\x7f")
                                  << QByteArray(
                                         R"({"event":"message","hex":"617f","port":1,"text":"a)") +
                                         '\x7f' + R"(","time":"2026-12-15T16:05:03.123+01:00"})" +
                                         "\n";
    QTest::newRow("not UTF-8: Latin-1 text and hex")
        << message("caf\xe9")
        << QByteArray(R"({"event":"message","hex":"636166e9","port":1,"text":"café",)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    QTest::newRow("empty message") << message("")
                                   << QByteArray(R"({"event":"message","port":1,"text":"",)"
                                                 R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                                 "\n");
    LinkEvent taken = message("*IDN?");
    taken.rule = QStringLiteral("identify \"all\"");
    QTest::newRow("message a rule took")
        << taken
        << QByteArray(R"({"event":"message","port":1,"rule":"identify \"all\"","text":"*IDN?",)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    const std::pair<Kind, const char*> replies[] = {{Kind::ReplySent, "reply_sent"},
                                                    {Kind::ReplyWaiting, "reply_waiting"},
                                                    {Kind::ReplyNotSent, "reply_not_sent"}};
    for (const auto& [kind, name] : replies) {
        LinkEvent reply = eventOf(kind, 2);
        reply.bytes = "ACME,1.0\r\n";
        reply.rule = QStringLiteral("identify");
        QTest::addRow("%s", name)
            << reply
            << QByteArray(R"({"event":")") + name +
                   R"(","hex":"41434d452c312e300d0a","port":2,"rule":"identify",)"
                   R"("text":"ACME,1.0\r\n","time":"2026-12-15T16:05:03.123+01:00"})"
                   "\n";
    }
    const std::pair<Kind, const char*> sends[] = {{Kind::BytesSent, "bytes_sent"},
                                                  {Kind::BytesWaiting, "bytes_waiting"},
                                                  {Kind::BytesNotSent, "bytes_not_sent"}};
    for (const auto& [kind, name] : sends) {
        LinkEvent sent = eventOf(kind, 1);
        sent.bytes = "PING\r";
        QTest::addRow("%s", name) << sent
                                  << QByteArray(R"({"event":")") + name +
                                         R"(","hex":"50494e470d","port":1,"text":"PING\r",)"
                                         R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                         "\n";
    }
    QTest::newRow("answer sent") << withAnswer(Kind::AnswerSent, "ACK")
                                 << QByteArray(R"({"answer":"ACK","event":"answer_sent","port":2,)"
                                               R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                               "\n");
    QTest::newRow("answer waiting")
        << withAnswer(Kind::AnswerWaiting, "NAK")
        << QByteArray(R"({"answer":"NAK","event":"answer_waiting","port":2,)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    QTest::newRow("answer not sent")
        << withAnswer(Kind::AnswerNotSent, "ACK")
        << QByteArray(R"({"answer":"ACK","event":"answer_not_sent","port":2,)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    LinkEvent dropped = eventOf(Kind::OutputDropped, 1);
    dropped.count = 3;
    QTest::newRow("output dropped") << dropped
                                    << QByteArray(R"({"count":3,"event":"output_dropped","port":1,)"
                                                  R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                                  "\n");
    QTest::newRow("opened") << withCom(Kind::Opened, 3)
                            << QByteArray(R"({"com":3,"event":"opened","port":1,)"
                                          R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                          "\n");
    LinkEvent withRules = withCom(Kind::Opened, 2);
    withRules.rules.nakEvery = 3;
    withRules.rules.delayMs = 250;
    QTest::newRow("opened with answer rules")
        << withRules
        << QByteArray(R"({"com":2,"event":"opened","port":1,)"
                      R"("rules":{"delay_ms":250,"drop_every":0,"nak_every":3},)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    QTest::newRow("back") << withCom(Kind::Back, 4)
                          << QByteArray(R"({"com":4,"event":"back","port":1,)"
                                        R"("time":"2026-12-15T16:05:03.123+01:00"})"
                                        "\n");
    QTest::newRow("error of no port, with its cause")
        << error("Can't open device COM1.", "/dev/ttyUSB0: Permission denied")
        << QByteArray(R"({"cause":"/dev/ttyUSB0: Permission denied","error":"Can't open device )"
                      R"(COM1.","event":"error","port":null,)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    QTest::newRow("error without a cause")
        << error("Unable to write to ferrin.ini.", QString())
        << QByteArray(R"({"error":"Unable to write to ferrin.ini.","event":"error","port":null,)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    // Information is no error: a job that fails on "error" is not failed by it.
    QTest::newRow("notice of a port")
        << said(Kind::Notice, 1,
                "socket://lab:7001 carries the bytes alone: the server's port keeps its own "
                "rate and flow control.",
                QString())
        << QByteArray(R"({"event":"notice","notice":"socket://lab:7001 carries the bytes alone: )"
                      R"(the server's port keeps its own rate and flow control.","port":1,)"
                      R"("time":"2026-12-15T16:05:03.123+01:00"})"
                      "\n");
    const struct
    {
        Kind kind;
        const char* name;
    } bare[] = {
        {Kind::NotAnswered, "not_answered"},  {Kind::PeerAck, "ack_received"},
        {Kind::PeerNak, "nak_received"},      {Kind::PeerPoll, "poll_received"},
        {Kind::PollSent, "poll_sent"},        {Kind::PollWaiting, "poll_waiting"},
        {Kind::PollNotSent, "poll_not_sent"}, {Kind::CountdownExpired, "expired"},
    };
    for (const auto& row : bare)
        QTest::newRow(row.name) << eventOf(row.kind, 2) << bareLine(row.name);
}

void TestEventStream::line()
{
    QFETCH(LinkEvent, event);
    QFETCH(QByteArray, fields);
    // Compares the whole line byte for byte, so key order and the closing newline count too.
    QCOMPARE(EventStream::line(event, kWhen), fields);
}

// What a reader gets back: the bytes of "hex" where it is given, else "text" as UTF-8.
void TestEventStream::messageBytesComeBackExactly_data()
{
    addMessageRows();
}

void TestEventStream::messageBytesComeBackExactly()
{
    QFETCH(QByteArray, bytes);
    const QJsonObject object =
        QJsonDocument::fromJson(EventStream::line(message(bytes), kWhen)).object();
    // "hex" must win where both are present: for a message ending in e9 the text would turn back
    // into c3 a9, one byte too long.
    const QByteArray back = object.contains("hex")
                                ? QByteArray::fromHex(object.value("hex").toString().toLatin1())
                                : object.value("text").toString().toUtf8();
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(back.toHex(), bytes.toHex());
}

// The stream writes a message's line itself, straight into one buffer: byte for byte the line
// Qt's JSON writer made of it, whatever the port.
void TestEventStream::messageLineAsQtWritesIt_data()
{
    addMessageRows();
}

void TestEventStream::messageLineAsQtWritesIt()
{
    QFETCH(QByteArray, bytes);
    // Port 0 is included because it is written as null, not as a number.
    for (const int port : {1, 2, 0}) {
        LinkEvent event = message(bytes);
        event.port = port;
        const QByteArray line = EventStream::line(event, kWhen);
        const QByteArray reference = qtMessageLine(bytes, port, kWhen);
        if (line != reference) {
            // Finds the first byte that differs. If one line is the start of the other, this stops
            // at the shorter one's length.
            qsizetype at = 0;
            while (at < line.size() && at < reference.size() && line[at] == reference[at])
                ++at;
            // Shows up to 24 bytes of each line from that point, in hex since they may be
            // unprintable; long rows would swamp the output if printed whole.
            QFAIL(qPrintable(QStringLiteral("port %1: from byte %2 the line has %3, Qt's %4")
                                 .arg(port)
                                 .arg(at)
                                 .arg(QString::fromLatin1(line.mid(at, 24).toHex()),
                                      QString::fromLatin1(reference.mid(at, 24).toHex()))));
        }
    }
}

void TestEventStream::timeText_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    // UTC is written as +00:00, not as Z, so the text has the same form in each zone.
    QTest::newRow("UTC") << 0 << "2026-12-15T16:05:03.123+00:00";
    // 19800 seconds are 5 hours and 1800 seconds, hence +05:30; in the next row -12600 is 3 hours
    // and 1800 seconds to the west.
    QTest::newRow("east, half hours") << 19800 << "2026-12-15T16:05:03.123+05:30";
    QTest::newRow("west") << -12600 << "2026-12-15T16:05:03.123-03:30";
}

void TestEventStream::timeText()
{
    QFETCH(int, offset);
    QFETCH(QString, text);
    // The clock time is the same for each row and only the offset changes, so the digits before it
    // must not be converted.
    const QDateTime when(QDate(2026, 12, 15), QTime(16, 5, 3, 123), Qt::OffsetFromUTC, offset);
    QCOMPARE(EventStream::timeText(when), text);
}

void TestEventStream::droppedLine()
{
    // The count of lost lines belongs to no port, so the port is null.
    QCOMPARE(EventStream::droppedLine(42, kWhen),
             QByteArray(R"({"count":42,"event":"dropped","port":null,)"
                        R"("time":"2026-12-15T16:05:03.123+01:00"})"
                        "\n"));
}

// An answer never waits for its event's line: the lines of a turn of the event loop are made
// after it and written in one piece, stamped with the time each event was recorded.
void TestEventStream::recordWaitsForTheEventLoop()
{
    // Declared outside the block so that it outlives the stream, which still writes to it while
    // being destroyed.
    QList<QByteArray> writes;
    {
        EventStream stream([&](const QByteArray& lines) { writes.append(lines); });
        // Taken before the first record(), so each stamp must lie between this and the moment of
        // the check.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        stream.record(message("ONE"));
        stream.record(eventOf(LinkEvent::Kind::PeerAck, 2));
        // record() has returned twice without calling the writer; only the event loop makes the
        // lines.
        QVERIFY(writes.isEmpty());
        QTRY_COMPARE(writes.size(), 1);
        const QList<QByteArray> lines = writes.first().split('\n');
        // Two lines, each ending in a newline, split into three pieces, the last one empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        for (const QByteArray& line : lines.first(2)) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QDateTime when =
                QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
            QVERIFY2(when.isValid(), line.constData());
            QVERIFY(when.toMSecsSinceEpoch() >= before);
            QVERIFY(when.toMSecsSinceEpoch() <= QDateTime::currentMSecsSinceEpoch());
        }
        QVERIFY(lines.at(0).contains(R"("event":"message")"));
        QVERIFY(lines.at(1).contains(R"("event":"ack_received")"));
        // What is still waiting when the stream ends is written all the same.
        stream.record(eventOf(LinkEvent::Kind::Closed, 1));
    }
    // The event loop has not run since the last record(), so this second write came from the
    // stream's destructor.
    QCOMPARE(writes.size(), 2);
    QVERIFY(writes.last().contains(R"("event":"closed")"));
}

// A long message's line is not copied into the lines of its turn: it goes to the writer on its
// own, between the lines before and after it.
void TestEventStream::longLineIsWrittenOnItsOwn()
{
    QList<QByteArray> writes;
    EventStream stream([&](const QByteArray& lines) { writes.append(lines); });
    // One mebibyte of a plain letter: long enough to go out alone, and with no "hex" field, so the
    // text can be compared directly.
    const QByteArray bytes(1024 * 1024, 'x');
    stream.record(eventOf(LinkEvent::Kind::PeerAck, 2));
    stream.record(message(bytes));
    stream.record(eventOf(LinkEvent::Kind::PeerNak, 2));
    QTRY_VERIFY(!writes.isEmpty());
    // The wait above ends at the first write, so finding three here shows that they came in the
    // same turn.
    QCOMPARE(writes.size(), 3);
    QVERIFY(writes.at(0).contains(R"("event":"ack_received")"));
    // One newline in a write means one line, so the short line did not travel with the long one.
    QCOMPARE(writes.at(0).count('\n'), 1);
    QCOMPARE(writes.at(1).count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(writes.at(1)).object();
    QCOMPARE(object.value("event").toString(), "message");
    QCOMPARE(object.value("text").toString().toUtf8(), bytes);
    QVERIFY(writes.at(2).contains(R"("event":"nak_received")"));
}

// A core application is enough here: the stream needs an event loop but no windows.
QTEST_GUILESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"

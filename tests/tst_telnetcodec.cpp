/*
 * Feeds hand-written server bytes to TelnetCodec and checks what comes out: data for the port,
 * reply bytes for the server, notices, and the flags for what was agreed or refused. A method
 * ending in _data fills a table, and Qt Test runs the method of the same name once per row, with a
 * new codec each time. The receiving tests call start() first, since a server's WILL or DO means
 * something else when it answers a request, and then pass bytes through feed(). Later tests check
 * the bytes sent to a server, then join both directions in a round trip.
 */
#include "telnetcodec.h"

#include <QtTest>

// The qMethod table holds option states as cells, and QFETCH gets them back through Qt's meta-type
// system.
Q_DECLARE_METATYPE(TelnetOptionSide)

namespace {

// Hex with spaces where they help the eye: "ff fb 2c" is IAC WILL COM-PORT-OPTION.
QByteArray hex(const char* text)
{
    // fromHex skips what is not a hex digit and reports nothing, so a typing slip in a row shows
    // up only as different bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// What ser2net 4.3 sends as a client connects to its telnet(rfc2217) accepter: WILL and DO
// SUPPRESS-GO-AHEAD, WILL ECHO, DONT ECHO, DO and WILL BINARY, DO COM-PORT-OPTION.
const QByteArray Ser2netOpening = hex("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c");
// A server that agrees to what we ask and to nothing else.
const QByteArray Agreement = hex("fffd2c fffd00 fffb00 fffb03");

// What one call of feed() collected over all its pieces. A notice's dataOffset is a position in
// data: it tells how many data bytes came before the notice.
struct Received
{
    QByteArray data;
    QByteArray reply;
    std::vector<TelnetCodec::Notice> notices;
};

// The notices as text, so a failing comparison shows them: "linestate 6 10 at 2".
QString describe(const std::vector<TelnetCodec::Notice>& notices)
{
    QStringList texts;
    for (const TelnetCodec::Notice& notice : notices) {
        // Indexed by the number of the notice's kind, so the order here must follow the enum, and
        // a new kind needs its word here or the index runs past the end.
        static const char* const kinds[] = {"answer", "linestate", "modemstate", "suspend",
                                            "resume"};
        QString text = QStringLiteral("%1 %2").arg(kinds[int(notice.kind)]).arg(notice.command);
        // Suspend and resume carry no value; leaving it out keeps their text to "suspend 8 at 1".
        if (!notice.value.isEmpty())
            text += ' ' + QString::fromLatin1(notice.value.toHex());
        texts << text + QStringLiteral(" at %1").arg(notice.dataOffset);
    }
    // No notices give an empty text, which is what the rows expecting none compare with.
    return texts.join(QStringLiteral("; "));
}

// A codec that asked what it asks, then the server's bytes in the pieces given.
Received feed(TelnetCodec& codec, const QList<QByteArrayView>& pieces)
{
    // Starts empty on each call, while the codec keeps its state. A test can therefore feed the
    // agreement first, drop that result, and look only at what the next bytes produce.
    Received received;
    for (const QByteArrayView piece : pieces)
        codec.receive(piece, received.data, received.reply, received.notices);
    return received;
}

} // namespace

class TestTelnetCodec : public QObject
{
    Q_OBJECT

private slots:
    void startAsksOnce();
    void negotiation_data();
    void negotiation();
    void qMethod_data();
    void qMethod();
    void dataBytes_data();
    void dataBytes();
    void serverCommands_data();
    void serverCommands();
    void splitAnywhere_data();
    void splitAnywhere();
    void escaping_data();
    void escaping();
    void escapedDataComesBack();
    void baudRate_data();
    void baudRate();
};

void TestTelnetCodec::startAsksOnce()
{
    TelnetCodec codec;
    // In order: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY, DO SUPPRESS-GO-AHEAD. Binary is
    // asked for twice because Telnet settles each direction by itself.
    QCOMPARE(codec.start(), hex("fffb2c fffb00 fffd00 fffd03"));
    QVERIFY(!codec.settled());
    // Asking again while the answers are out would cross them on the wire.
    QCOMPARE(codec.start(), QByteArray());
}

// The reply column holds only what the codec sends after start(). An answer to one of our own
// requests needs no reply, so a plain agreement has an empty one.
void TestTelnetCodec::negotiation_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("comPortAgreed");
    QTest::addColumn<bool>("comPortRefused");
    QTest::addColumn<bool>("binaryAgreed");
    QTest::addColumn<bool>("binaryRefused");
    QTest::addColumn<bool>("settled");

    // Only two of the seven commands are news to the codec. DO SUPPRESS-GO-AHEAD is accepted with
    // WILL (fffb03) and WILL ECHO is declined with DONT (fffe01). DONT ECHO concerns something
    // already off, and the other four answer our requests.
    QTest::newRow("ser2net's opening")
        << Ser2netOpening << hex("fffb03 fffe01") << true << false << true << false << true;
    QTest::newRow("agreement") << Agreement << QByteArray() << true << false << true << false
                               << true;
    // The two DO SUPPRESS-GO-AHEAD at the end get one WILL: the second changes nothing. Answering
    // it could keep two peers replying to each other without end.
    QTest::newRow("agreements repeated are not answered")
        << Agreement + Agreement + hex("fffd03 fffd03") << hex("fffb03") << true << false << true
        << false << true;
    QTest::newRow("com port refused with DONT")
        << hex("fffe2c fffd00 fffb00 fffb03") << QByteArray() << false << true << true << false
        << true;
    // WONT speaks of the server's own side, so it counts as a refusal but does not answer our
    // WILL. That request stays open, and settled is false, unlike in the row above.
    QTest::newRow("com port refused with WONT")
        << hex("fffc2c fffd00 fffb00 fffb03") << QByteArray() << false << true << true << false
        << false;
    QTest::newRow("com port withdrawn")
        << Agreement + hex("fffe2c") << hex("fffc2c") << false << true << true << false << true;
    // A refusal is not final: the later DO is accepted with a new WILL, and the refused flag goes
    // back to false.
    QTest::newRow("com port agreed after all")
        << hex("fffe2c fffd2c fffd00 fffb00 fffb03") << hex("fffb2c") << true << false << true
        << false << true;
    // Same option, other direction: we take the client's role, so the server's WILL gets DONT, and
    // our own side stays agreed.
    QTest::newRow("com port offered by the server is declined")
        << Agreement + hex("fffb2c") << hex("fffe2c") << true << false << true << false << true;
    QTest::newRow("unknown option offered")
        << Agreement + hex("fffb18") << hex("fffe18") << true << false << true << false << true;
    QTest::newRow("unknown option asked")
        << Agreement + hex("fffd18") << hex("fffc18") << true << false << true << false << true;
    QTest::newRow("refusal acknowledged is not answered")
        << Agreement + hex("fffb18 fffc18 fffd18 fffe18") << hex("fffe18 fffc18") << true << false
        << true << false << true;
    // A declined option stays off, so a second offer is again a request for change and gets its
    // own refusal. A repeated agreement, by contrast, finds the option already on.
    QTest::newRow("each offer refused once")
        << Agreement + hex("fffb18 fffb18") << hex("fffe18 fffe18") << true << false << true
        << false << true;
    QTest::newRow("off for an option never on is not answered")
        << Agreement + hex("fffc18 fffe18 fffc01") << QByteArray() << true << false << true << false
        << true;
    QTest::newRow("binary refused") << hex("fffd2c fffe00 fffc00 fffb03") << QByteArray() << true
                                    << false << false << true << true;
    // Binary counts as agreed only when both directions are on; one refused direction is enough
    // for binaryRefused.
    QTest::newRow("binary refused one way") << hex("fffd2c fffd00 fffc00 fffb03") << QByteArray()
                                            << true << false << false << true << true;
    QTest::newRow("binary withdrawn")
        << Agreement + hex("fffc00") << hex("fffe00") << true << false << false << true << true;
    QTest::newRow("binary offered again")
        << Agreement + hex("fffc00 fffb00") << hex("fffe00 fffd00") << true << false << true
        << false << true;
    QTest::newRow("go-aheads suppressed our way too")
        << Agreement + hex("fffd03") << hex("fffb03") << true << false << true << false << true;
    // Before any answer both agreed and refused are false, so neither flag may be read as the
    // opposite of the other.
    QTest::newRow("no answer yet")
        << QByteArray() << QByteArray() << false << false << false << false << false;
}

void TestTelnetCodec::negotiation()
{
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, reply);
    TelnetCodec codec;
    // Without this the server's DO and WILL would be fresh requests, and the codec would answer
    // them.
    codec.start();
    const Received received = feed(codec, {server});
    QCOMPARE(received.reply.toHex(' '), reply.toHex(' '));
    QTEST(codec.comPortAgreed(), "comPortAgreed");
    QTEST(codec.comPortRefused(), "comPortRefused");
    QTEST(codec.binaryAgreed(), "binaryAgreed");
    QTEST(codec.binaryRefused(), "binaryRefused");
    QTEST(codec.settled(), "settled");
    QCOMPARE(received.data, QByteArray());
}

// One side of one option, taken through each of its six situations with each of four events. A
// request goes out only from a settled state. While an answer is awaited, a change of mind is only
// noted in opposite, and is acted on when the answer arrives, so two requests are never open at
// once.
void TestTelnetCodec::qMethod_data()
{
    using State = TelnetOptionSide::State;
    QTest::addColumn<TelnetOptionSide>("before");
    QTest::addColumn<QString>("event"); // ask on / ask off / peer on / peer off
    QTest::addColumn<bool>("acceptable");
    QTest::addColumn<TelnetOptionSide>("after");
    QTest::addColumn<int>("sent"); // 1 positive, 0 negative, -1 nothing

    // The second member matters while an answer is awaited: it says that the contrary of the
    // pending request is wanted next.
    const TelnetOptionSide no{State::No, false}, yes{State::Yes, false};
    const TelnetOptionSide wantNo{State::WantNo, false}, wantNoThenYes{State::WantNo, true};
    const TelnetOptionSide wantYes{State::WantYes, false}, wantYesThenNo{State::WantYes, true};
    const auto row = [](const char* name, TelnetOptionSide before, const char* event,
                        TelnetOptionSide after, int sent, bool acceptable = true) {
        QTest::newRow(name) << before << QString::fromLatin1(event) << acceptable << after << sent;
    };
    row("no, ask on", no, "ask on", wantYes, 1);
    row("yes, ask on", yes, "ask on", yes, -1);
    row("want no, ask on", wantNo, "ask on", wantNoThenYes, -1);
    row("want no then yes, ask on", wantNoThenYes, "ask on", wantNoThenYes, -1);
    row("want yes, ask on", wantYes, "ask on", wantYes, -1);
    // The noted change is taken back before it was ever sent, so nothing goes on the wire.
    row("want yes then no, ask on", wantYesThenNo, "ask on", wantYes, -1);
    row("no, ask off", no, "ask off", no, -1);
    row("yes, ask off", yes, "ask off", wantNo, 0);
    row("want no, ask off", wantNo, "ask off", wantNo, -1);
    row("want no then yes, ask off", wantNoThenYes, "ask off", wantNo, -1);
    row("want yes, ask off", wantYes, "ask off", wantYesThenNo, -1);
    row("want yes then no, ask off", wantYesThenNo, "ask off", wantYesThenNo, -1);
    // From a settled off, the reply depends on acceptable: yes sends 1 and turns the option on, no
    // sends 0 and leaves it off.
    row("no, peer on, welcome", no, "peer on", yes, 1);
    row("no, peer on, declined", no, "peer on", no, 0, false);
    row("yes, peer on", yes, "peer on", yes, -1);
    // Any answer closes the request, even one that contradicts it; replying here could start a
    // loop.
    row("want no, peer on", wantNo, "peer on", no, -1);
    row("want no then yes, peer on", wantNoThenYes, "peer on", yes, -1);
    row("want yes, peer on", wantYes, "peer on", yes, -1);
    // The server agreed to a request we no longer want, so the noted change goes out now: 0 is
    // sent and a new answer is awaited.
    row("want yes then no, peer on", wantYesThenNo, "peer on", wantNo, 0);
    row("no, peer off", no, "peer off", no, -1);
    row("yes, peer off", yes, "peer off", no, 0);
    row("want no, peer off", wantNo, "peer off", no, -1);
    // The mirror case: off is confirmed, and the noted wish for on is sent as 1.
    row("want no then yes, peer off", wantNoThenYes, "peer off", wantYes, 1);
    row("want yes, peer off", wantYes, "peer off", no, -1);
    // The refusal already brings what was wanted, so the noted change is dropped unsent.
    row("want yes then no, peer off", wantYesThenNo, "peer off", no, -1);
}

void TestTelnetCodec::qMethod()
{
    QFETCH(TelnetOptionSide, before);
    QFETCH(QString, event);
    QFETCH(bool, acceptable);
    QFETCH(TelnetOptionSide, after);
    QFETCH(int, sent);

    TelnetOptionSide side = before;
    const bool on = event.endsWith(QLatin1String(" on"));
    // An empty optional means that nothing is to be sent, which differs from false, a WONT or
    // DONT. The last comparison maps the three outcomes to -1, 0 and 1.
    const std::optional<bool> verb =
        event.startsWith(QLatin1String("ask")) ? side.ask(on) : side.received(on, acceptable);
    QCOMPARE(int(side.state), int(after.state));
    QCOMPARE(side.opposite, after.opposite);
    QCOMPARE(verb ? int(*verb) : -1, sent);
}

void TestTelnetCodec::dataBytes_data()
{
    QTest::addColumn<bool>("binary"); // the server agreed first
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("data");

    // Each pair of ff gives one byte, so the four at the end become two.
    QTest::newRow("IAC IAC is one 0xFF") << true << hex("41 ffff 42 ffffffff") << hex("41ff42ffff");
    QTest::newRow("every byte but IAC as it is")
        << true << hex("00 0d 0a 11 13 f0 fa fe") << hex("00 0d 0a 11 13 f0 fa fe");
    // Includes an SE (fff0) with no subnegotiation open: it vanishes like the other commands.
    QTest::newRow("commands between data vanish")
        << true << hex("41 fff1 42 fff9 43 fff0 44 fff3") << hex("41424344");
    QTest::newRow("negotiation between data vanishes")
        << true << hex("41 fffb18 42 fffd00 43") << hex("414243");
    QTest::newRow("binary: CR NUL is data") << true << hex("0d00 0d0a") << hex("0d00 0d0a");
    // Outside binary mode Telnet sends a lone CR as CR NUL, so the NUL is padding and is dropped.
    QTest::newRow("before binary: CR NUL is CR") << false << hex("0d00 41") << hex("0d41");
    QTest::newRow("before binary: CR LF is CR LF") << false << hex("0d0a") << hex("0d0a");
    QTest::newRow("before binary: CR CR NUL") << false << hex("0d0d00") << hex("0d0d");
    // Only a NUL right behind a CR is padding; others are kept.
    QTest::newRow("before binary: NUL alone is data") << false << hex("00 4100") << hex("004100");
    QTest::newRow("before binary: CR then 0xFF") << false << hex("0dffff") << hex("0dff");
    // The command between them is no data, so the codec still remembers the CR and drops the NUL.
    QTest::newRow("before binary: NUL after a command after CR")
        << false << hex("0d fff1 00") << hex("0d");
    // The server's WILL BINARY alone switches how its bytes are read, from the next byte on: the
    // first CR NUL loses its NUL, the second keeps it. Our own direction is still unanswered here.
    QTest::newRow("binary agreed mid-stream") << false << hex("0d00 fffb00 0d00") << hex("0d 0d00");
    QTest::newRow("binary withdrawn mid-stream")
        << true << hex("0d00 fffc00 0d00") << hex("0d00 0d");
}

void TestTelnetCodec::dataBytes()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, data);
    TelnetCodec codec;
    codec.start();
    if (binary)
        feed(codec, {Agreement});
    QCOMPARE(feed(codec, {server}).data.toHex(' '), data.toHex(' '));
}

void TestTelnetCodec::serverCommands_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("notices");

    const QByteArray s = hex("fffa2c"); // IAC SB COM-PORT-OPTION
    const QByteArray e = hex("fff0");   // IAC SE
    // A server's answer has the client's command number plus 100: 0x65 is 101, reported as 1.
    // Likewise 0x70 is 112 and gives 12 in the settings row.
    QTest::newRow("baud rate set")
        << s + hex("65 00002580") + e << QByteArray() << "answer 1 00002580 at 0";
    QTest::newRow("baud rate with IACs doubled")
        << s + hex("65 0000ffffffff") + e << QByteArray() << "answer 1 0000ffff at 0";
    QTest::newRow("settings") << s + hex("6608") + e + s + hex("6701") + e + s + hex("6801") + e +
                                     s + hex("6902") + e + s + hex("7003") + e
                              << QByteArray()
                              << "answer 2 08 at 0; answer 3 01 at 0; answer 4 01 at 0; "
                                 "answer 5 02 at 0; answer 12 03 at 0";
    QTest::newRow("signature") << s + hex("64") + "ser2net" + e << QByteArray()
                               << "answer 0 " + QString::fromLatin1(QByteArray("ser2net").toHex()) +
                                      " at 0";
    QTest::newRow("line state between data")
        << hex("4142") + s + hex("6a10") + e + "C" << QByteArray("ABC") << "linestate 6 10 at 2";
    // The offset counts decoded bytes: 41 ff ff is two bytes of data, so the notice is at 2, not
    // 3.
    QTest::newRow("line state after an escaped IAC")
        << hex("41ffff") + s + hex("6a0c") + e << hex("41ff") << "linestate 6 0c at 2";
    QTest::newRow("line state 0xFF")
        << s + hex("6affff") + e << QByteArray() << "linestate 6 ff at 0";
    QTest::newRow("modem state") << s + hex("6b00") + e << QByteArray() << "modemstate 7 00 at 0";
    QTest::newRow("suspend and resume") << "A" + s + hex("6c") + e + "B" + s + hex("6d") + e + "C"
                                        << QByteArray("ABC") << "suspend 8 at 1; resume 9 at 2";
    QTest::newRow("unknown server command") << s + hex("71 01") + e + "A" << QByteArray("A") << "";
    // Number 1 without the added 100 is what a client sends, so coming from a server it is
    // ignored.
    QTest::newRow("client command from the server")
        << s + hex("01 00002580") + e << QByteArray() << "";
    QTest::newRow("state notice without its state") << s + hex("6a") + e << QByteArray() << "";
    QTest::newRow("empty subnegotiation") << hex("fffa fff0") + s + e << QByteArray() << "";
    QTest::newRow("another option's subnegotiation")
        << hex("fffa18 01 fff0 41") << QByteArray("A") << "";
    // A command other than SE ends the subnegotiation without a notice, and 41 is data again. The
    // WILL inside repeats an agreement, so it gets no reply.
    QTest::newRow("subnegotiation broken by a command")
        << s + hex("6a10 fffb03 41") << QByteArray("A") << "";
    // Without the closing IAC SE nothing is reported, even though a command number has arrived.
    QTest::newRow("subnegotiation cut by the connection")
        << "A" + s + hex("65 0000") << QByteArray("A") << "";
    // Too long a subnegotiation is dropped whole, not cut short and reported. The codec still
    // finds its end, so the A behind it is data and the next notice is correct.
    QTest::newRow("overlong subnegotiation dropped, the next one kept")
        << s + hex("6a") + QByteArray(5000, '\x10') + e + "A" + s + hex("6a08") + e
        << QByteArray("A") << "linestate 6 08 at 1";
}

void TestTelnetCodec::serverCommands()
{
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, data);
    QFETCH(QString, notices);
    TelnetCodec codec;
    codec.start();
    feed(codec, {Agreement});
    const Received received = feed(codec, {server});
    QCOMPARE(received.data.toHex(' '), data.toHex(' '));
    QCOMPARE(describe(received.notices), notices);
    QCOMPARE(received.reply, QByteArray());
}

// Whatever pieces the connection cuts the stream into, the same bytes, answers and notices.
void TestTelnetCodec::splitAnywhere_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("ser2net's opening then data")
        << Ser2netOpening + hex("fffa2c6b00fff0 41ffff420d00 fffa2c6a10fff0 43");
    // The literals join into one stream with a CR, its NUL and a doubled ff next to each other, so
    // cuts fall between bytes that belong together. It also turns binary on near the end.
    QTest::newRow("before binary")
        << hex("0d00 410d 00ff ff0d") + hex("0a fffb18 0d") + hex("00 fffb00 0d00");
    // Read by bytes, not by spaces: 6a ffff fff0 is a line state of ff and then IAC SE.
    QTest::newRow("subnegotiations with IAC")
        << hex("fffa2c65 0000ffffffff fff0 ffff fffa2c6aff fffff0 fffa2c6c fff0 00");
    // The second subnegotiation holds a doubled ff and is broken by the start of a third, which
    // the end of the stream leaves open.
    QTest::newRow("broken and cut subnegotiations")
        << hex("fffa2c6a10 fffd18 41 fffa2c 64 6162 ff") + hex("ff fffa2c6a08");
    QTest::newRow("refusals") << hex("fffe2c fffc00 fffd01 fffb01 fffe00 fffd18 fffc18");
}

void TestTelnetCodec::splitAnywhere()
{
    QFETCH(QByteArray, stream);
    // The stream in one piece is the yardstick. This test shows only that cutting changes nothing;
    // whether the bytes are right is left to the tables above.
    TelnetCodec whole;
    whole.start();
    const Received expected = feed(whole, {stream});

    // Views do not own their bytes; they point into stream, which lives until the test ends.
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < stream.size(); ++i)
        bytes << QByteArrayView(stream).sliced(i, 1);
    // Single bytes first, then every cut into two non-empty pieces. The 21 bytes of the refusals
    // row give 21 splits: one of single bytes and 20 of two pieces.
    std::vector<QList<QByteArrayView>> splits{bytes};
    for (qsizetype at = 1; at < stream.size(); ++at)
        splits.push_back({QByteArrayView(stream).first(at), QByteArrayView(stream).sliced(at)});

    for (const QList<QByteArrayView>& pieces : splits) {
        TelnetCodec codec;
        codec.start();
        const Received received = feed(codec, pieces);
        const QByteArray where = QByteArray::number(pieces.size()) + " pieces, the first " +
                                 QByteArray::number(pieces.first().size()) + " long";
        QVERIFY2(received.data == expected.data, where);
        QVERIFY2(received.reply == expected.reply, where);
        QVERIFY2(received.notices == expected.notices, where);
        QVERIFY2(codec.comPortAgreed() == whole.comPortAgreed() &&
                     codec.binaryAgreed() == whole.binaryAgreed() &&
                     codec.comPortRefused() == whole.comPortRefused(),
                 where);
    }
}

void TestTelnetCodec::escaping_data()
{
    QTest::addColumn<int>("command"); // -1: data
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("data") << -1 << QByteArray("A\r\n") << QByteArray("A\r\n");
    QTest::newRow("data IAC") << -1 << hex("ff") << hex("ffff");
    QTest::newRow("data IACs") << -1 << hex("00ffff0d") << hex("00ffffffff0d");
    QTest::newRow("no data") << -1 << QByteArray() << QByteArray();
    QTest::newRow("baud rate") << int(ComPort::SetBaudRate) << ComPort::baudRateValue(9600)
                               << hex("fffa2c01 00002580 fff0");
    // Doubling applies to the value only: 0000ffff becomes 0000ffffffff, while the IACs of the
    // frame stay single.
    QTest::newRow("baud rate with IACs")
        << int(ComPort::SetBaudRate) << ComPort::baudRateValue(0xffff)
        << hex("fffa2c01 0000ffffffff fff0");
    QTest::newRow("purge both") << int(ComPort::PurgeData) << QByteArray(1, ComPort::Purge::Both)
                                << hex("fffa2c0c03fff0");
    QTest::newRow("signature asked")
        << int(ComPort::Signature) << QByteArray() << hex("fffa2c00fff0");
    QTest::newRow("suspend") << int(ComPort::FlowControlSuspend) << QByteArray()
                             << hex("fffa2c08fff0");
    QTest::newRow("line state mask 0xFF")
        << int(ComPort::SetLineStateMask) << hex("ff") << hex("fffa2c0affff fff0");
}

void TestTelnetCodec::escaping()
{
    QFETCH(int, command);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, sent);
    // Text already in the buffer shows that appendData adds behind it and leaves it unchanged.
    QByteArray out = "before";
    if (command < 0) {
        TelnetCodec::appendData(out, value);
        QCOMPARE(out.toHex(' '), ("before" + sent).toHex(' '));
    } else {
        QCOMPARE(TelnetCodec::comPortCommand(quint8(command), value).toHex(' '), sent.toHex(' '));
    }
}

// What we send a server is what a server receives: every byte value, in any order.
void TestTelnetCodec::escapedDataComesBack()
{
    QByteArray all;
    // Four bytes a round make 1024. Of these 258 are ff: one fixed in each round, and one each
    // from the rising and falling counts. All of them must be doubled on the wire and single again
    // on return.
    for (int i = 0; i < 256; ++i)
        all.append(char(i)).append(char(255 - i)).append('\xff').append('\r');
    QByteArray wire;
    TelnetCodec::appendData(wire, all);

    TelnetCodec codec;
    codec.start();
    feed(codec, {Agreement});
    const Received received = feed(codec, {wire});
    QCOMPARE(received.data.toHex(' '), all.toHex(' '));
    // An ff left single would be read as the start of a command and could show up here or as a
    // reply.
    QVERIFY(received.notices.empty());
    QCOMPARE(received.reply, QByteArray());
}

void TestTelnetCodec::baudRate_data()
{
    QTest::addColumn<QByteArray>("value");
    // Wide enough for the highest 32-bit rate and for -1 beside it.
    QTest::addColumn<qint64>("baud"); // -1: not a rate

    // Four bytes, highest first: 0x25 * 256 + 0x80 = 9472 + 128 = 9600.
    QTest::newRow("9600") << hex("00002580") << qint64(9600);
    QTest::newRow("115200") << hex("0001c200") << qint64(115200);
    // Zero is a valid value, so it must come back as 0 and not as a failure.
    QTest::newRow("current rate asked") << hex("00000000") << qint64(0);
    QTest::newRow("highest") << hex("ffffffff") << qint64(0xffffffff);
    // The length must be exactly four; these three bytes are not filled up to 9600.
    QTest::newRow("short") << hex("002580") << qint64(-1);
    QTest::newRow("long") << hex("0000002580") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void TestTelnetCodec::baudRate()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, baud);
    const std::optional<quint32> parsed = ComPort::baudRateOf(value);
    QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), baud);
    // Encoding what was parsed must give the same four bytes, leading zeros included.
    if (parsed)
        QCOMPARE(ComPort::baudRateValue(*parsed), value);
}

QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"

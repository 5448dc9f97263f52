// The traffic of both ports on pseudo-terminals: each chunk as the peer sent and got it,
// what each written chunk was, held bytes, a burst, a hang-up; the store's bounds; the
// record, line by line against the wire, and read back.
#include "peerthread.h"
#include "pollcountdown.h"
#include "profiletext.h"
#include "trafficfixture.h"
#include "trafficrecord.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <unistd.h>

namespace {

using Direction = TrafficChunk::Direction;

// The peer sends XOFF: the port's output waits from now on. The byte after it reaching the
// message proves the XOFF has been taken in.
bool holdOutput(TrafficFixture::Side& side)
{
    side.pty.write("\x13Z");
    if (!QTest::qWaitFor([&] { return side.channel.messageBuffer == "Z"; }))
        return false;
    side.channel.messageBuffer.clear();
    return true;
}

QList<QJsonObject> jsonLines(const QByteArray& text)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

} // namespace

class TestTraffic : public QObject
{
    Q_OBJECT

private slots:
    void rowsAreWhatThePeerSentAndGot_data();
    void rowsAreWhatThePeerSentAndGot();
    void writtenChunksSayWhatTheyWere_data();
    void writtenChunksSayWhatTheyWere();
    void heldBytesSayWhenTheyWentOut_data();
    void heldBytesSayWhenTheyWentOut();
    void burstOfAMegabyteArrivesWhole();
    void hangUpMidMessageKeepsWhatCame();
    void storeKeepsTheNewest_data();
    void storeKeepsTheNewest();
    void heldBytesAreFollowedPastTheBound();
    void recordIsTheWireLineByLine();
};

void TestTraffic::rowsAreWhatThePeerSentAndGot_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("port 1") << 1;
    QTest::newRow("port 2") << 2;
}

void TestTraffic::rowsAreWhatThePeerSentAndGot()
{
    QFETCH(int, port);
    TrafficFixture fixture;
    fixture.open();
    TrafficFixture::Side& side = fixture.side(port);
    const QByteArray sent = QByteArray("HELLO\r\nAB\r\x06", 11) + QByteArray("\x00\xff\r", 3);
    side.pty.write(sent);
    QCOMPARE(side.pty.read(3), QByteArray("\x06\x06\x06"));
    QTRY_COMPARE(fixture.in(port), sent);
    QCOMPARE(fixture.out(port), QByteArray("\x06\x06\x06"));
    // The other port heard nothing, and what was heard went in order of time.
    const int other = 3 - port;
    QCOMPARE(fixture.in(other), QByteArray());
    QCOMPARE(fixture.out(other), QByteArray());
    const TrafficStore& store = fixture.traffic->store();
    for (qint64 n = store.first() + 1; n < store.end(); ++n)
        QVERIFY(store.at(n).t >= store.at(n - 1).t);
    QCOMPARE(fixture.traffic->header().ports.size(), 2);
    QCOMPARE(fixture.traffic->header().ports.at(port - 1).device, side.pty.slavePath());
    QCOMPARE(fixture.traffic->header().ports.at(port - 1).rate, 9600);
}

void TestTraffic::writtenChunksSayWhatTheyWere_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("mark");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a message's answer")
        << "message" << int(TrafficMark::Answer) << QByteArray("\x06");
    QTest::newRow("Send Ack") << "sendAck" << int(TrafficMark::Operator) << QByteArray("\x06");
    QTest::newRow("Send Poll") << "sendPoll" << int(TrafficMark::Operator) << QByteArray("S");
    QTest::newRow("bytes sent through the control channel")
        << "sendBytes" << int(TrafficMark::Operator) << QByteArray("HI\r");
    QTest::newRow("the countdown's poll") << "expiry" << int(TrafficMark::Poll) << QByteArray("S");
    QTest::newRow("a profile's reply")
        << "reply" << int(TrafficMark::Reply) << QByteArray("hi\r\n");
}

void TestTraffic::writtenChunksSayWhatTheyWere()
{
    QFETCH(QString, action);
    QFETCH(int, mark);
    QFETCH(QByteArray, bytes);
    TrafficFixture fixture;
    TrafficFixture::Side& side = fixture.side(1);
    side.channel.setProfile(profileOf("[[rule]]\nregex = '^ECHO (?<w>.*)$'\nanswer = \"none\"\n"
                                      "reply = [\"{w}\\r\\n\"]\n"));
    fixture.open();
    if (action == "message")
        side.pty.write("M\r");
    else if (action == "sendAck")
        side.channel.sendAck();
    else if (action == "sendPoll")
        side.channel.sendPoll();
    else if (action == "sendBytes")
        side.channel.sendBytes("HI\r");
    else if (action == "expiry")
        side.channel.pollOnExpiry();
    else
        side.pty.write("ECHO hi\r");
    QCOMPARE(side.pty.read(int(bytes.size())), bytes);
    QTRY_VERIFY(fixture.lastOut(1));
    QCOMPARE(int(fixture.lastOut(1)->mark), mark);
    QCOMPARE(fixture.out(1), bytes);
}

void TestTraffic::heldBytesSayWhenTheyWentOut_data()
{
    QTest::addColumn<bool>("xon");
    QTest::newRow("XON lets them go") << true;
    QTest::newRow("the port closes first") << false;
}

void TestTraffic::heldBytesSayWhenTheyWentOut()
{
    QFETCH(bool, xon);
    TrafficFixture fixture;
    fixture.open();
    TrafficFixture::Side& side = fixture.side(1);
    QVERIFY(holdOutput(side));
    side.pty.write("A\r");
    QTRY_VERIFY(fixture.lastOut(1));
    const TrafficChunk written = *fixture.lastOut(1);
    QCOMPARE(written.bytes, QByteArray("\x06"));
    QCOMPARE(written.held, 1);
    QCOMPARE(written.wentOutAt, -1);
    if (xon) {
        side.pty.write("\x11");
        QCOMPARE(side.pty.read(1), QByteArray("\x06"));
        QTRY_VERIFY(fixture.lastOut(1)->wentOutAt >= written.t);
        QVERIFY(!fixture.lastOut(1)->notSent);
    } else {
        side.port.Close();
        QVERIFY(fixture.lastOut(1)->notSent);
        QCOMPARE(fixture.lastOut(1)->wentOutAt, -1);
    }
    // The chunk was said once, when written; only its held bytes' fate came later.
    QCOMPARE(fixture.out(1), QByteArray("\x06"));
}

void TestTraffic::burstOfAMegabyteArrivesWhole()
{
    TrafficFixture fixture;
    fixture.open();
    TrafficFixture::Side& side = fixture.side(1);
    QByteArray burst;
    for (int i = 0; burst.size() < 1024 * 1024; ++i)
        burst += "LINE " + QByteArray::number(i).rightJustified(6, '0') + " of the burst\r";
    const int messages = int(burst.count('\r'));
    PeerThread peer([&](const std::atomic<bool>& stopping) {
        const int fd = side.pty.masterFd();
        for (qsizetype done = 0; done < burst.size() && !stopping;) {
            const ssize_t n = ::write(fd, burst.constData() + done, size_t(burst.size() - done));
            if (n > 0) {
                done += n;
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    });
    QCOMPARE(side.pty.read(messages, 60000), QByteArray(messages, '\x06'));
    peer.join();
    QTRY_COMPARE(fixture.in(1).size(), burst.size());
    QVERIFY(fixture.in(1) == burst);
    QCOMPARE(fixture.out(1), QByteArray(messages, '\x06'));
}

void TestTraffic::hangUpMidMessageKeepsWhatCame()
{
    TrafficFixture fixture;
    fixture.open();
    TrafficFixture::Side& side = fixture.side(1);
    side.pty.write("HAL");
    QTRY_COMPARE(fixture.in(1), QByteArray("HAL"));
    side.pty.write("F");
    side.pty.closeMaster();
    QTRY_VERIFY(side.port.lost());
    // Whatever of the message the line gave before the hang-up is a row; nothing was sent.
    QVERIFY(QByteArray("HALF").startsWith(fixture.in(1)));
    QCOMPARE(fixture.out(1), QByteArray());
    QCOMPARE(fixture.in(2), QByteArray());
}

void TestTraffic::storeKeepsTheNewest_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("byteBound");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("kept");
    QTest::addColumn<int>("letGo");
    QTest::newRow("within both") << 3 << 100 << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << 0;
    QTest::newRow("past the rows")
        << 3 << 100 << QList<int>{1, 2, 3, 4, 5} << QList<int>{3, 4, 5} << 2;
    QTest::newRow("past the bytes")
        << 10 << 10 << QList<int>{4, 4, 4, 1} << QList<int>{4, 4, 1} << 1;
    QTest::newRow("one chunk past the bytes stays")
        << 10 << 10 << QList<int>{4, 20} << QList<int>{20} << 1;
}

void TestTraffic::storeKeepsTheNewest()
{
    QFETCH(int, bound);
    QFETCH(int, byteBound);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, kept);
    QFETCH(int, letGo);
    TrafficStore store(bound, byteBound);
    for (const int size : sizes)
        store.add({0, 1, Direction::In, TrafficMark::None, QByteArray(size, 'x')});
    QList<int> found;
    for (qint64 n = store.first(); n < store.end(); ++n)
        found.append(int(store.at(n).bytes.size()));
    QCOMPARE(found, kept);
    QCOMPARE(store.letGo(), letGo);
    QCOMPARE(store.end(), qint64(sizes.size()));
    store.clear();
    QCOMPARE(store.size(), 0);
    QCOMPARE(store.letGo(), 0);
    QCOMPARE(store.first(), qint64(sizes.size()));
}

void TestTraffic::heldBytesAreFollowedPastTheBound()
{
    // A held chunk let go, or cleared away, still gets its bytes' fate said, in order, each
    // port on its own.
    TrafficStore store(2);
    TrafficChunk held{10, 1, Direction::Out, TrafficMark::Answer, "\x06\x06\x06", 2};
    store.add(held);
    held.t = 20;
    held.port = 2;
    store.add(held);
    store.add({30, 1, Direction::In, TrafficMark::None, "x"});
    QCOMPARE(store.first(), 1);
    const auto port1 = store.settle(1, 2, 40, true);
    QCOMPARE(port1.size(), size_t(1));
    QCOMPARE(port1.front().writtenAt, 10);
    QCOMPARE(port1.front().count, 2);
    QVERIFY(store.settle(1, 1, 41, true).empty());
    const auto partly = store.settle(2, 1, 50, true);
    QCOMPARE(partly.size(), size_t(1));
    QCOMPARE(store.at(1).wentOutAt, -1);
    store.clear();
    const auto rest = store.settle(2, 1, 60, false);
    QCOMPARE(rest.size(), size_t(1));
    QCOMPARE(rest.front().writtenAt, 20);
}

void TestTraffic::recordIsTheWireLineByLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.jsonl"));
    TrafficFixture fixture;
    fixture.traffic->record(path);
    fixture.open();
    TrafficFixture::Side& one = fixture.side(1);
    TrafficFixture::Side& two = fixture.side(2);
    const QByteArray sent1("ONE\r\x1b[\"\\\r", 9);
    one.pty.write(sent1);
    QCOMPARE(one.pty.read(2), QByteArray("\x06\x06"));
    QVERIFY(holdOutput(two));
    two.pty.write("TWO\r");
    QTRY_VERIFY(fixture.lastOut(2));
    two.pty.write("\x11");
    QCOMPARE(two.pty.read(1), QByteArray("\x06"));
    QTRY_VERIFY(fixture.lastOut(2)->wentOutAt >= 0);
    one.channel.sendPoll();
    QCOMPARE(one.pty.read(1), QByteArray("S"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.endsWith('\n'));
    const QList<QJsonObject> lines = jsonLines(text);
    const QJsonObject header = lines.first();
    QCOMPARE(header.value("record").toString(), QStringLiteral("ferrin traffic"));
    QCOMPARE(header.value("version").toString(), QStringLiteral("1.0"));
    QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$)")
                .match(header.value("start").toString())
                .hasMatch());
    QByteArray in[3], out[3];
    qint64 previous = 0, heldAt = -1, wentOutWritten = -2;
    QStringList opened;
    for (const QJsonObject& line : lines.mid(1)) {
        const qint64 t = qint64(line.value("t").toDouble());
        QVERIFY(t >= previous);
        previous = t;
        const int port = line.value("port").toInt();
        if (line.contains("opened")) {
            opened.append(line.value("device").toString());
            continue;
        }
        const bool isIn = line.value("dir").toString() == QLatin1String("in");
        if (line.contains("went_out")) {
            QCOMPARE(line.value("went_out").toInt(), 1);
            wentOutWritten = qint64(line.value("written").toDouble());
            continue;
        }
        const QByteArray bytes = QByteArray::fromHex(line.value("hex").toString().toLatin1());
        QCOMPARE(line.value("len").toInt(), bytes.size());
        QCOMPARE(line.value("what").toString(), isIn           ? QStringLiteral("received")
                                                : bytes == "S" ? QStringLiteral("operator")
                                                               : QStringLiteral("answer"));
        if (line.value("held").toInt() == 1)
            heldAt = t;
        (isIn ? in : out)[port] += bytes;
    }
    QCOMPARE(opened, (QStringList{one.pty.slavePath(), two.pty.slavePath()}));
    QCOMPARE(in[1], sent1);
    QCOMPARE(out[1], QByteArray("\x06\x06S"));
    // XOFF and XON are the line's own: the system takes them out.
    QCOMPARE(in[2], QByteArray("ZTWO\r"));
    QCOMPARE(out[2], QByteArray("\x06"));
    QCOMPARE(wentOutWritten, heldAt);

    // Read back, the record gives the rows that were heard.
    TrafficStore read;
    QCOMPARE(TrafficRecord::read(path, read).problem, QString());
    const TrafficStore& heard = fixture.traffic->store();
    QCOMPARE(read.size(), heard.size());
    for (qint64 n = 0; n < read.size(); ++n) {
        const TrafficChunk& a = read.at(n);
        const TrafficChunk& b = heard.at(heard.first() + n);
        QCOMPARE(a.t, b.t);
        QCOMPARE(a.port, b.port);
        QCOMPARE(a.direction, b.direction);
        QCOMPARE(a.mark, b.mark);
        QCOMPARE(a.bytes, b.bytes);
        QCOMPARE(a.held, b.held);
        QCOMPARE(a.wentOutAt, b.wentOutAt);
    }
}

QTEST_GUILESS_MAIN(TestTraffic)
#include "tst_traffic.moc"
